# tools/checks.bash, sourced by the checks of tools/, packaging/ and release/: the helpers they share.
# shellcheck shell=bash

# die MESSAGE...: says it on standard error after the script's name, and fails.
die() { echo "${0##*/}: $*" >&2; exit 1; }

# step NAME LOG COMMAND...: COMMAND's output kept in LOG, its tail shown
# when it fails; its time said.  COMMAND runs in a subshell: what it sets
# stays there.
step() {
	# COMMAND sees the caller's variables: this function names only one.
	local step_start=$SECONDS
	# Apart, so that set -e holds in COMMAND, as it would not under if.
	"${@:3}" >"$2" 2>&1 &
	if ! wait "$!"; then
		tail -n 60 "$2" >&2
		die "$1 failed (log above)"
	fi
	echo "$1: $((SECONDS - step_start)) s"
}

# same NAME ONE TWO FILE...: each FILE, relative to the folders of two
# builds, the same bytes in both; says its digest.
same() {
	local name=$1 one=$2 two=$3 f
	shift 3
	[ $# -gt 0 ] || die "$name: nothing to compare"
	for f; do
		cmp -s "$one/$f" "$two/$f" || die "$name: two builds differ in $f"
		echo "  ${f##*/}: sha256 $(sha256sum <"$one/$f" | cut -d ' ' -f 1), both builds"
	done
}

# throwaway_key HOME TIME EXPIRY: an Ed25519 OpenPGP signing key in the
# new GnuPG home HOME, named by its last part, made at TIME (seconds since
# the epoch), expiring after EXPIRY (never, 2d, ...); prints its fingerprint.
throwaway_key() {
	mkdir -m 700 "$1"
	gpg --homedir "$1" --batch --quiet --pinentry-mode loopback --passphrase '' \
	    --faked-system-time "$2!" --quick-generate-key \
	    "waitsec ${1##*/} key (${0##*/}, throw-away) <${1##*/}@waitsec.invalid>" ed25519 sign "$3" 2>/dev/null
	gpg --homedir "$1" --with-colons --list-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}

# source_tarball REPO NAME OUT: the release's source tarball of REPO's
# HEAD, its files under NAME/, as OUT; the same bytes on every machine.
source_tarball() {
	git -C "$1" -c tar.umask=0022 -c core.autocrlf=false -c core.eol=lf \
	    archive --format=tar --prefix="$2/" HEAD | gzip -9n >"$3"
	[ "${PIPESTATUS[*]}" = "0 0" ]
}
