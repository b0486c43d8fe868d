# tools/debian-chroots.bash, sourced by packaging/check-debian, packaging/check-cross and
# tools/check-i386: Debian's releases as chroot tarballs, and a command run in one.
# shellcheck shell=bash
debian_chroots=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/debian-chroots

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
