# Sourced by release/check-dist: the source archive: the README's two commands in it.
#   check_source DIST
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, name, version and t_* are the driver's

# The source archive: the README's two commands.
check_source() { # dist
	local dist=$1
	tar -xzf "$dist/$name.tar.gz" -C "$work"
	(cd "$work/$name" && cmake --workflow --preset release >"$work/source-tests.log" 2>&1 &&
	    build/release/waitsec 5 && cmake --workflow --preset dev >>"$work/source-tests.log" 2>&1) ||
	    die "$(tail -n 30 "$work/source-tests.log")"
	grep -E 'tests passed' "$work/source-tests.log"
	echo "source: the README's two commands work in it"
}
