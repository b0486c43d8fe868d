# release/lib/signing.bash, sourced by release/dist: signing with the release keys the environment names, each signature deterministic and made at SOURCE_DATE_EPOCH.
# shellcheck shell=bash
# shellcheck source=release/lib/homes.bash
. "${BASH_SOURCE[0]%/*}/homes.bash"
# shellcheck source=release/lib/authenticode.bash
. "${BASH_SOURCE[0]%/*}/authenticode.bash"
# shellcheck source=release/lib/trust.bash
. "${BASH_SOURCE[0]%/*}/trust.bash"
signing_asking='' signing_gpg_home='' signing_key='' signing_cert='' signing_signify='' signing_keys=() signing_committed='' signing_signify_pub='' signing_trust=''

# signing_start [ROOT]: the keys of the environment; refuses in one line
# one that cannot sign today, or whose signatures ROOT/release/keys'
# committed halves do not verify; says what each missing one leaves
# unsigned. WAITSEC_GPG_KEY may name several, oldest first.
signing_start() {
	local created f
	# A home of its own for every gpg that dist and its tools start, filled
	# from the release home's keys alone: the user's keyrings are never
	# touched, the release home is only read, and nothing of its settings
	# or agent gets in.
	signing_home || return 2
	export GNUPGHOME=$signing_gpg_home
	read -r -a signing_keys <<<"${WAITSEC_GPG_KEY:-}"
	if [ ${#signing_keys[@]} -gt 0 ]; then
		[ -d "${WAITSEC_GPG_HOME:-}" ] ||
		    { echo "dist: WAITSEC_GPG_HOME is not a GnuPG home" >&2; return 2; }
		for f in pubring.kbx pubring.gpg secring.gpg trustdb.gpg private-keys-v1.d; do
			[ ! -e "$WAITSEC_GPG_HOME/$f" ] || cp -R "$WAITSEC_GPG_HOME/$f" "$signing_gpg_home/"
		done
		for signing_key in "${signing_keys[@]}"; do
			signing_usable "$signing_key" || return
		done
		printf '%s\n' "faked-system-time $SOURCE_DATE_EPOCH!" 'digest-algo SHA512' \
		    'cert-digest-algo SHA512' 'no-emit-version' 'no-comments' \
		    >"$signing_gpg_home/gpg.conf"
		# A passphrase is asked once, for the whole run.
		printf '%s\n' 'default-cache-ttl 86400' 'max-cache-ttl 86400' >"$signing_gpg_home/gpg-agent.conf"
		for signing_key in "${signing_keys[@]}"; do
			signing_unlocked "$signing_key" || return
		done
	else
		echo "dist: WAITSEC_GPG_KEY names no key: the packages and repositories are not signed" >&2
	fi
	if [ -n "${WAITSEC_AUTHENTICODE_CERT:-}" ] && [ -n "${WAITSEC_AUTHENTICODE_KEY:-}" ]; then
		for f in "$WAITSEC_AUTHENTICODE_CERT" "$WAITSEC_AUTHENTICODE_KEY"; do
			if ! { [ -f "$f" ] && [ -r "$f" ]; }; then
				echo "dist: cannot read $f" >&2
				return 2
			fi
		done
		openssl x509 -noout -checkend 0 -in "$WAITSEC_AUTHENTICODE_CERT" >/dev/null 2>&1 ||
		    { echo "dist: the certificate $WAITSEC_AUTHENTICODE_CERT has expired or is not one" >&2; return 2; }
		signing_cert=$WAITSEC_AUTHENTICODE_CERT
		authenticode_start || return 2
	else
		echo "dist: WAITSEC_AUTHENTICODE_CERT and _KEY name no certificate: the exes and MSIs are not signed" >&2
	fi
	# signify opens the key without following a link.
	if [ -n "${WAITSEC_SIGNIFY_KEY:-}" ]; then
		signing_signify=$(realpath -e -- "$WAITSEC_SIGNIFY_KEY" 2>/dev/null) || true
		if ! { [ -f "$signing_signify" ] && [ -r "$signing_signify" ] &&
		    head -n 1 "$signing_signify" | grep -q '^untrusted comment: '; }; then
			echo "dist: WAITSEC_SIGNIFY_KEY is not a signify key that can be read: $WAITSEC_SIGNIFY_KEY" >&2
			return 2
		fi
	else
		echo "dist: WAITSEC_SIGNIFY_KEY names no key: SHA256SUMS is not signed" >&2
	fi
	if [ -n "${1:-}" ]; then signing_trusted "$1"; else signing_trusting ''; fi
}

# One key of WAITSEC_GPG_KEY, as it stands today.
signing_usable() { # fingerprint
	# Its state today, before the time is faked: a key that has expired
	# or been revoked since SOURCE_DATE_EPOCH still signs then, but no
	# client takes the signature.  And a signature older than its key
	# does not verify.
	local sec validity created usable
	sec=$(signing_gpg --with-colons --list-secret-keys "$1" 2>/dev/null |
	    awk -F: '$1 == "sec" { print $2, $6, $12; exit }') || true
	read -r validity created usable <<<"$sec"
	[ -n "$created" ] ||
	    { echo "dist: WAITSEC_GPG_HOME has no secret key $1" >&2; return 2; }
	case $validity in
	e) echo "dist: the key $1 has expired: no client would take its signatures" >&2; return 2 ;;
	r) echo "dist: the key $1 is revoked: no client would take its signatures" >&2; return 2 ;;
	esac
	[[ $usable == *S* ]] ||
	    { echo "dist: the key $1 has no valid key that signs" >&2; return 2; }
	[ "$created" -le "$SOURCE_DATE_EPOCH" ] ||
	    { echo "dist: the key $1 is newer than SOURCE_DATE_EPOCH" >&2; return 2; }
	# When it stops signing: the primary key's expiry, or the latest of
	# its signing subkeys' if that is sooner.
	local expires
	expires=$(signing_gpg --with-colons --list-keys "$1" 2>/dev/null | awk -F : '
	    function later(a, b) { return a == "never" || b == "never" ? "never" : a + 0 > b + 0 ? a : b }
	    $1 == "pub" { primary = $7 == "" ? "never" : $7 }
	    $1 ~ /^(pub|sub)$/ && $12 ~ /s/ && $2 !~ /[er]/ { e = $7 == "" ? "never" : $7; last = last == "" ? e : later(last, e) }
	    END { print later(last, primary) == primary ? last : primary }')
	if [ "$expires" != never ] && [ "$expires" -lt $(($(date +%s) + 30 * 86400)) ]; then
		echo "dist: warning: the key $1 expires on $(date -u -d "@$expires" +%F), in $(((expires - $(date +%s)) / 86400)) days: extend it (gpg --quick-set-expire) and publish its public half again" >&2
	fi
}

# signing_unlocked FINGERPRINT: the key signs, once its passphrase, if it
# has one, is asked on the terminal (and kept by the agent for the run);
# a passphrase that cannot be asked is refused as that.
signing_unlocked() { # fingerprint
	local probe=$signing_gpg_home/unlocked why
	echo probe >"$probe"
	rm -f "$probe.sig"
	if why=$(signing_gpg --pinentry-mode error -u "$1" --detach-sign -o "$probe.sig" "$probe" 2>&1); then
		return 0
	elif [[ $why != *'No pinentry'* ]]; then
		echo "dist: the key $1 does not sign: ${why##*: }" >&2
		return 2
	elif ! [ -t 0 ]; then
		echo "dist: the key $1 has a passphrase, and standard input is not a terminal to ask it on" >&2
		return 2
	elif [ -z "${GPG_TTY:-}" ]; then
		echo "dist: the key $1 has a passphrase, and GPG_TTY names no terminal to ask it on (export GPG_TTY=\$(tty))" >&2
		return 2
	fi
	rm -f "$probe.sig"
	# Waited for apart, so that a signal (the terminal's hang-up) is taken
	# at once, and not once pinentry gives up.
	signing_gpg -u "$1" --detach-sign -o "$probe.sig" "$probe" &
	signing_asking=$!
	wait "$signing_asking" ||
	    { echo "dist: the key $1 does not sign: its passphrase was not given" >&2; return 2; }
	signing_asking=''
}

signing_gpg() {
	gpg --homedir "$signing_gpg_home" --batch --no-tty --quiet \
	    --no-auto-key-locate --no-auto-check-trustdb "$@" \
	    2> >(grep -v 'running with faked system time' >&2)
}

gpg_signing() { [ -n "$signing_key" ]; }

# Each key signs, so that a client that trusts either takes the file.
signing_users() { # all|first
	local key
	for key in "${signing_keys[@]}"; do
		printf '%s\0' -u "$key"
		[ "$1" = all ] || break
	done
}

# A detached signature of FILE by each key, or the first alone.
gpg_sign() { # armor|binary, file, out, all (the default) or first
	local armor=() users=()
	[ "$1" = binary ] || armor=(--armor)
	mapfile -d '' users < <(signing_users "${4:-all}")
	rm -f "$3"
	signing_gpg "${users[@]}" "${armor[@]}" --detach-sign -o "$3" "$2"
}

gpg_clearsign() { # file, out
	local users=()
	mapfile -d '' users < <(signing_users all)
	rm -f "$2"
	signing_gpg "${users[@]}" --clearsign -o "$2" "$1"
}

# The public keys that sign, and the earlier keys FPR... (those that
# signed packages a repository keeps): from the trusted keys alone, never
# from a file of the site published before.
gpg_public() { # armor|binary, out, fingerprint...
	local armor=()
	[ "$1" = binary ] || armor=(--armor)
	gpg --homedir "$signing_trust" --batch --no-tty --quiet "${armor[@]}" \
	    --export-options export-minimal --export "${signing_keys[@]}" "${@:3}" >"$2"
}

# In place, by the newest key: a package holds one signature.
rpm_sign() { # rpm
	rpmsign --addsign --define "__gpg $(command -v gpg)" \
	    --define "_gpg_path $signing_gpg_home" --define "_gpg_name $signing_key" \
	    --define "_gpg_digest_algo sha512" --define "_gpg_sign_cmd_extra_args --batch --no-tty" \
	    "$1" </dev/null >/dev/null 2>&1 ||
	    { echo "dist: rpmsign failed for $1" >&2; return 2; }
}

# FILE.sig, FILE embedded, where there is a signify key.
signify_sign() { # file
	[ -n "$signing_signify" ] || return 0
	signify-openbsd -S -e -s "$signing_signify" -m "$1" -x "$1.sig"
}

# The public half of an unencrypted signify secret key: its algorithm,
# its key number, and the second half of its Ed25519 key.
signify_half() { # secret key
	python3 - "$1" <<'HALF'
import base64, sys
comment, key = open(sys.argv[1]).read().splitlines()[:2]
key = base64.b64decode(key)
if key[4:8] != bytes(4):
    sys.exit(1)
print(comment.removesuffix("secret key") + "public key")
print(base64.b64encode(key[:2] + key[32:40] + key[72:104]).decode())
HALF
}

# DIR/waitsec.pub, DIR/waitsec.asc and its binary form DIR/waitsec.gpg
# (the keyring that gpgv takes): the halves that verify, the committed ones
# where there are.
signing_publish() { # dir
	rm -f "$1/waitsec.pub" "$1/waitsec.asc" "$1/waitsec.gpg"
	if [ -n "$signing_signify_pub" ]; then
		cp "$signing_signify_pub" "$1/waitsec.pub"
	elif [ -n "$signing_signify" ]; then
		signify_half "$signing_signify" >"$1/waitsec.pub"
	fi
	gpg_signing || return 0
	gpg_public armor "$1/waitsec.asc"
	gpg_public binary "$1/waitsec.gpg"
}

# Ends the private GnuPG home's agent and removes the home.
signing_stop() {
	[ -n "$signing_gpg_home" ] || return 0
	local home
	# A gpg that waits for a passphrase first (a background job, it
	# ignores SIGINT): its agent does not end while it asks.
	[ -z "$signing_asking" ] || kill "$signing_asking" 2>/dev/null || true
	# The homes inside it too (the committed keys', the kept keys'), each
	# with the agent that a gpg there started.
	for home in "$signing_gpg_home"/*/ "$signing_gpg_home"; do
		[ ! -d "$home" ] || gpgconf --homedir "${home%/}" --kill all 2>/dev/null || true
	done
	rm -rf "$signing_gpg_home" "$signing_gpg_home.lock"
	signing_gpg_home=''
}
