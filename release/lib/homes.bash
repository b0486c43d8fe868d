# release/lib/homes.bash, sourced by release/lib/signing.bash: each run's private GnuPG home, and the end of those that killed runs left.
# shellcheck shell=bash
# shellcheck disable=SC2034 # signing_gpg_home is signing.bash's
# The private homes, with their copies of the secret key, are kept in one
# folder of the user's, each locked by the run that uses it: a run that was
# killed (SIGKILL cannot be caught) leaves its home there, unlocked, and the
# next run ends its agent and removes it.
signing_homes=/tmp/waitsec-dist-$(id -u)
signing_lock=''
# signing_home: a private GnuPG home for this run, in signing_gpg_home,
# after removing those that killed runs left.
signing_home() {
	local lock name all home
	[ -d "$signing_homes" ] || mkdir -m 700 "$signing_homes"
	if [ -L "$signing_homes" ] || [ "$(stat -c '%u %a' "$signing_homes")" != "$(id -u) 700" ]; then
		echo "dist: $signing_homes is not a private folder of this user's" >&2
		return 2
	fi
	exec {all}>>"$signing_homes/.lock"
	flock "$all"
	for lock in "$signing_homes"/*.lock; do
		{ [ -e "$lock" ] && flock -n "$lock" true; } || continue
		for home in "${lock%.lock}" "${lock%.lock}"/*/; do
			[ ! -d "$home" ] || gpgconf --homedir "${home%/}" --kill all 2>/dev/null || true
		done
		rm -rf "${lock%.lock}" "$lock"
	done
	name=$(mktemp -u "$signing_homes/XXXXXXXX")
	exec {signing_lock}>"$name.lock"
	flock -n "$signing_lock"
	mkdir -m 700 "$name"
	exec {all}>&-
	signing_gpg_home=$name
}
