# tools/debian-chroots.bash, sourced by packaging/check-debian, packaging/check-cross and
# tools/check-i386: Debian's releases as chroot tarballs, a command run in one, and
# this machine's process tests run against a binary built in one.
# shellcheck shell=bash
debian_tree=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
debian_chroots=$debian_tree/build/debian-chroots

debian_mirror() {
	apt-get indextargets --format "\$(SITE) \$(RELEASE)" |
	    awk '$2 == "bookworm" { print $1; exit }'
}

# chroot_tarball NAME SUITE VARIANT [OPTION...]: prints the path of
# build/debian-chroots/NAME.tar, made first by mmdebstrap from the
# machine's own apt mirror if it is missing (remove one to make it again).
chroot_tarball() {
	local tarball=$debian_chroots/$1.tar suite=$2 variant=$3 mirror
	shift 3
	if [ ! -f "$tarball" ]; then
		mirror=$(debian_mirror)
		[ -n "$mirror" ] || { echo "no Debian apt source on this machine" >&2; return 1; }
		mkdir -p "$debian_chroots"
		# A mirror that is a snapshot serves an unstable whose Release
		# has expired.
		mmdebstrap --quiet --variant="$variant" --aptopt='Acquire::Check-Valid-Until "false"' \
		    "$@" "$suite" "$tarball.new.tar" "$mirror" >&2 || return 1
		mv "$tarball.new.tar" "$tarball"
	fi
	echo "$tarball"
}

# in_chroot TARBALL DIR BINDS COMMAND...: TARBALL unpacked into DIR and
# COMMAND run there as root, with no network and BINDS (HOST:PATH,...)
# mounted.
in_chroot() {
	local root=$2 list=$3 bind binds=()
	mkdir -p "$root"
	tar -C "$root" -xf "$1"
	IFS=, read -ra binds <<<"$list"
	for bind in "${binds[@]}"; do mkdir -p "$root/${bind#*:}"; done
	shift 3
	# shellcheck disable=SC2016 # for the inner shell
	unshare --net --mount --propagation private sh -c '
	    root=$1 binds=$2 && shift 2 &&
	    mount -t proc proc "$root/proc" && mount --rbind /dev "$root/dev" &&
	    IFS=, && for bind in $binds; do
	        mount --bind "${bind%%:*}" "$root/${bind#*:}" || exit 1
	    done && unset IFS &&
	    exec chroot "$root" env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin HOME=/root LC_ALL=C.UTF-8 "$@"' \
	    - "$root" "$list" "$@"
}

# host_process_build BUILD: this machine's process tests, built in BUILD.
host_process_build() {
	mkdir -p "$1"
	{ cmake -S "$debian_tree" -B "$1" -G Ninja && cmake --build "$1" --target process_test; } \
	    >"$1/build.log" 2>&1 || { cat "$1/build.log"; return 1; }
}

# host_process_tests BUILD BINARY NAME: those tests (built first if BUILD
# holds none) run against BINARY, a distribution build's waitsec, with the
# log in BUILD. Here the vDSO can be hidden, which the tests built for
# another architecture cannot do, so the sandbox's rows must have run.
host_process_tests() {
	local build=$1 binary=$2 log=$1/${3//[^A-Za-z0-9]/-}.log
	[ -f "$build/CTestTestfile.cmake" ] || host_process_build "$build" || return 1
	WAITSEC_BINARY=$binary ctest --test-dir "$build" -L process -j 8 --output-on-failure \
	    >"$log" 2>&1 || { cat "$log"; echo "$3: the process tests failed" >&2; return 1; }
	grep -q 'Sandboxed\..*/clock_reads_never_written .*Passed' "$log" ||
	    { cat "$log"; echo "$3: the sandbox's rows did not run" >&2; return 1; }
	echo "$3, on this machine: $(grep -E 'tests passed' "$log"), $(grep -c '(Skipped)$' "$log") skipped"
}
