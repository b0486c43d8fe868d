# Sourced by release/dist: signing with the release keys that the
# environment names, each over bytes that are already reproducible, each
# signature deterministic (Ed25519 or RSA) and made at SOURCE_DATE_EPOCH.
#   signing_start WORK   reads the keys from the environment and refuses,
#                        in one line, one that cannot sign today; for each
#                        one missing, says in one line what stays unsigned
#   gpg_signing          true when there is an OpenPGP key
#   gpg_sign armor|binary FILE OUT
#                        a detached signature of FILE
#   gpg_clearsign FILE OUT
#   gpg_public armor|binary OUT
#                        the public key
#   rpm_sign RPM         signs the package in place
#   signify_sign FILE    FILE.sig, FILE embedded, when there is a signify key
#   authenticode FILE    signs an exe or MSI in place, when there is a
#                        certificate; with WAITSEC_TSA_URL, time-stamped
#                        there (RFC 3161), which no longer makes the same
#                        bytes twice unless that server does
#   signing_stop         ends the agent of the private GnuPG home, which
#                        GNUPGHOME names from signing_start on
# shellcheck shell=bash
signing_gpg_home='' signing_key='' signing_cert='' signing_signify='' signing_tsa=''

signing_start() {
	local work=$1 created f
	# A home of its own for every gpg that dist and its tools start, filled
	# from the release home's keys alone: the user's keyrings are never
	# touched, the release home is only read, and nothing of its settings
	# or agent gets in.
	signing_gpg_home=$work/gnupg
	mkdir -m 700 "$signing_gpg_home"
	export GNUPGHOME=$signing_gpg_home
	if [ -n "${WAITSEC_GPG_KEY:-}" ]; then
		[ -d "${WAITSEC_GPG_HOME:-}" ] ||
		    { echo "dist: WAITSEC_GPG_HOME is not a GnuPG home" >&2; return 2; }
		for f in pubring.kbx pubring.gpg secring.gpg trustdb.gpg private-keys-v1.d; do
			[ ! -e "$WAITSEC_GPG_HOME/$f" ] || cp -R "$WAITSEC_GPG_HOME/$f" "$signing_gpg_home/"
		done
		signing_key=$WAITSEC_GPG_KEY
		# Its state today, before the time is faked: a key that has expired
		# or been revoked since SOURCE_DATE_EPOCH still signs then, but no
		# client takes the signature.  And a signature older than its key
		# does not verify.
		local sec validity created usable
		sec=$(signing_gpg --with-colons --list-secret-keys "$signing_key" 2>/dev/null |
		    awk -F: '$1 == "sec" { print $2, $6, $12; exit }') || true
		read -r validity created usable <<<"$sec"
		[ -n "$created" ] ||
		    { echo "dist: WAITSEC_GPG_HOME has no secret key $signing_key" >&2; return 2; }
		case $validity in
		e) echo "dist: the key $signing_key has expired: no client would take its signatures" >&2; return 2 ;;
		r) echo "dist: the key $signing_key is revoked: no client would take its signatures" >&2; return 2 ;;
		esac
		[[ $usable == *S* ]] ||
		    { echo "dist: the key $signing_key has no valid key that signs" >&2; return 2; }
		[ "$created" -le "$SOURCE_DATE_EPOCH" ] ||
		    { echo "dist: the key $signing_key is newer than SOURCE_DATE_EPOCH" >&2; return 2; }
		printf '%s\n' "faked-system-time $SOURCE_DATE_EPOCH!" 'digest-algo SHA512' \
		    'cert-digest-algo SHA512' 'no-emit-version' 'no-comments' \
		    >"$signing_gpg_home/gpg.conf"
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
		signing_tsa=${WAITSEC_TSA_URL:-}
		if [ -z "$signing_tsa" ]; then
			echo "dist: WAITSEC_TSA_URL names no time-stamping server: the Authenticode signatures carry no timestamp" >&2
		elif ! [[ $signing_tsa =~ ^https?://[!-~]+$ ]]; then
			echo "dist: WAITSEC_TSA_URL is not an http or https URL of printable ASCII" >&2
			return 2
		fi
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
}

signing_gpg() {
	gpg --homedir "$signing_gpg_home" --batch --no-tty --quiet \
	    --no-auto-key-locate --no-auto-check-trustdb "$@" \
	    2> >(grep -v 'running with faked system time' >&2)
}

gpg_signing() { [ -n "$signing_key" ]; }

gpg_sign() { # armor|binary, file, out
	local armor=()
	[ "$1" = binary ] || armor=(--armor)
	rm -f "$3"
	signing_gpg -u "$signing_key" "${armor[@]}" --detach-sign -o "$3" "$2"
}

gpg_clearsign() { # file, out
	rm -f "$2"
	signing_gpg -u "$signing_key" --clearsign -o "$2" "$1"
}

gpg_public() { # armor|binary, out
	local armor=()
	[ "$1" = binary ] || armor=(--armor)
	signing_gpg "${armor[@]}" --export-options export-minimal --export "$signing_key" >"$2"
}

rpm_sign() { # rpm
	rpmsign --addsign --define "__gpg $(command -v gpg)" \
	    --define "_gpg_path $signing_gpg_home" --define "_gpg_name $signing_key" \
	    --define "_gpg_digest_algo sha512" --define "_gpg_sign_cmd_extra_args --batch --no-tty" \
	    "$1" </dev/null >/dev/null 2>&1 ||
	    { echo "dist: rpmsign failed for $1" >&2; return 2; }
}

signify_sign() { # file
	[ -n "$signing_signify" ] || return 0
	signify-openbsd -S -e -s "$signing_signify" -m "$1" -x "$1.sig"
}

authenticode() { # exe or msi, signed in place
	[ -n "$signing_cert" ] || return 0
	osslsigncode sign -certs "$signing_cert" -key "$WAITSEC_AUTHENTICODE_KEY" -h sha256 \
	    -n waitsec -time "$SOURCE_DATE_EPOCH" ${signing_tsa:+-ts "$signing_tsa"} \
	    -in "$1" -out "$1.signed" >/dev/null ||
	    { echo "dist: osslsigncode failed for $1" >&2; return 2; }
	chmod --reference="$1" "$1.signed"
	mv "$1.signed" "$1"
}

signing_stop() {
	[ -z "$signing_gpg_home" ] || gpgconf --homedir "$signing_gpg_home" --kill all 2>/dev/null || true
}
