# release/lib/trust.bash, sourced by release/lib/signing.bash: the keys users are told to trust, against which the keys of the environment and a site dist did not make are checked.
# shellcheck shell=bash
# shellcheck disable=SC2154 # signing_* are signing.bash's

# The public halves committed in ROOT/release/keys, once a release manager
# has made the keys, are the ones users are told to trust: a key whose
# signatures they do not verify is refused before anything is written.
signing_trusted() { # root: signing_start's
	local keys=release/keys probe=$signing_gpg_home/probe key
	[ ! -f "$1/$keys/waitsec.pub" ] || signing_signify_pub=$1/$keys/waitsec.pub
	if [ -n "$signing_signify" ] && [ -n "$signing_signify_pub" ]; then
		echo probe >"$probe"
		if ! signify-openbsd -S -s "$signing_signify" -m "$probe" -x "$probe.sig" 2>/dev/null ||
		    ! signify-openbsd -V -q -p "$signing_signify_pub" -m "$probe" -x "$probe.sig" 2>/dev/null; then
			echo "dist: WAITSEC_SIGNIFY_KEY's signatures do not verify with $keys/waitsec.pub" >&2
			return 2
		fi
	elif [ -n "$signing_signify" ] && ! signify_half "$signing_signify" >/dev/null; then
		echo "dist: WAITSEC_SIGNIFY_KEY has a passphrase: its public half must be committed as $keys/waitsec.pub" >&2
		return 2
	fi
	if [ -f "$1/$keys/waitsec.asc" ] && gpg_signing; then
		signing_committed=$signing_gpg_home/committed
		mkdir -m 700 "$signing_committed"
		gpg --homedir "$signing_committed" --batch --quiet --import <"$1/$keys/waitsec.asc" 2>/dev/null
		gpg --homedir "$signing_committed" --batch --quiet --export >"$signing_committed/keys.gpg"
		echo probe >"$probe"
		for key in "${signing_keys[@]}"; do
			rm -f "$probe.sig"
			if ! signing_gpg -u "$key" --detach-sign -o "$probe.sig" "$probe" ||
			    ! gpgv --homedir "$signing_committed" --keyring "$signing_committed/keys.gpg" \
			        "$probe.sig" "$probe" 2>/dev/null; then
				echo "dist: the key $key's signatures do not verify with $keys/waitsec.asc" >&2
				return 2
			fi
		done
	fi
	signing_trusting "$1/$keys"
}

# signing_trust, a GnuPG home of the keys that dist trusts in a site it
# did not make: the committed halves (waitsec.asc, and earlier.asc, the
# keys that signed earlier releases and sign no more), or the
# environment's keys where none are committed; openpgp.gpg, their keyring,
# and signify.pub.
signing_trusting() { # committed keys' folder
	signing_trust=$signing_gpg_home/trust
	mkdir -m 700 "$signing_trust"
	if [ -n "$1" ] && [ -f "$1/waitsec.asc" ]; then
		# Oldest first, as the key files list them.
		[ ! -f "$1/earlier.asc" ] || gpg --homedir "$signing_trust" --batch --quiet --import <"$1/earlier.asc" 2>/dev/null
		gpg --homedir "$signing_trust" --batch --quiet --import <"$1/waitsec.asc" 2>/dev/null
	elif gpg_signing; then
		signing_gpg --export "${signing_keys[@]}" | gpg --homedir "$signing_trust" --batch --quiet --import 2>/dev/null
	fi
	gpg --homedir "$signing_trust" --batch --quiet --export >"$signing_trust/openpgp.gpg" 2>/dev/null
	if [ -n "$signing_signify_pub" ]; then
		cp "$signing_signify_pub" "$signing_trust/signify.pub"
	elif [ -n "$signing_signify" ]; then
		signify_half "$signing_signify" >"$signing_trust/signify.pub"
	fi
}
