#!/bin/sh
# release/install/install.sh [--version VERSION|latest] [--dir DIR] [--url URL]: installs waitsec
# from URL (by default the site this copy was published at): this copy's
# own version, checked by the tarballs' SHA-256 it holds, or another (latest:
# the one URL/latest names), whose sums must verify by signify or gpgv with
# the keys below; into DIR (/usr/local/bin for root, else ~/.local/bin or
# ~/bin, whichever is on PATH).  The binary is run, then renamed into place.
# A failure is said in one line, with status 1 (2 for a wrong call), and
# leaves nothing behind.  POSIX sh (dash, bash, busybox ash); curl or wget.
set -u
trap 'exit 1' EXIT # until the last line has run: a cut-off copy does nothing

# Filled in by release/dist for the copy it publishes: the site, its
# version and the SHA-256 of that version's tarballs (HASH  NAME), and
# the public keys that sign the sums.
default_url=''
own=''
pinned=''
signify_pub=''
openpgp_key=''

# Each tarball's triple, byte order, and what `uname -m` says where it runs.
# BEGIN TARGETS (release/install/fill writes it from tools/targets.toml)
targets='
x86_64-linux-musl little x86_64
i686-linux-musl little i386 i486 i586 i686
aarch64-linux-musl little aarch64 arm64
armv7-linux-musleabihf little armv7l armv8l
arm-linux-musleabi little armv6l armv5tel
powerpc64le-linux-musl little ppc64le
powerpc-linux-musl big ppc
powerpc64-linux-musl big ppc64
s390x-linux-musl big s390x
mips64el-linux-musl little mips64
mipsel-linux-musl little mips
mips-linux-musl big mips mips64
riscv64-linux-musl little riscv64
'
# END TARGETS

me=install.sh
work='' made_dir='' partial='' dl=''
fail() { printf '%s: %s\n' "$me" "$*" >&2 && exit 1; }
usage() { printf '%s\n' "usage: sh install.sh [--version VERSION|latest] [--dir DIR] [--url URL]${1:+: $1}" >&2 && exit 2; }
# shellcheck disable=SC2317 # the traps' own
cleanup() {
	[ -z "$dl" ] || { kill "$dl" && wait "$dl"; } 2>/dev/null
	[ -z "$work" ] || rm -rf "$work"
	[ -z "$partial" ] || rm -f "$partial"
	[ -z "$made_dir" ] || rm -rf "$made_dir"
}
last() { tail -n 1 "$work/err" | tr -d '\r'; }
is_version() { case $1 in *[!0-9.]* | .* | *. | *..* | 0[0-9]* | *.0[0-9]* | *.*.*.*) false ;; *.*.*) ;; *) false ;; esac; }
older() { awk -v a="$1" -v b="$2" 'BEGIN { split(a, x, "."); split(b, y, ".")
	for (i = 1; i <= 3; i++) if (x[i] != y[i]) exit !(x[i] + 0 < y[i] + 0); exit 1 }'; }
on_path() { case :$PATH: in *:"$1":* | *:"$1"/:*) ;; *) false ;; esac; }

# One download, of CAP bytes at most, in 95 s at most (retries included),
# that a signal ends at once; the tool's own line is its error, but for a 404.
fetch() { # URL FILE CAP WHAT404
	f_url=$1 f_file=$2 f_cap=$3 f_404=$4
	if [ "$tool" = curl ]; then
		set -- curl -fsS --connect-timeout 10 --speed-limit 1 --speed-time 15 --max-time 30 \
		    --retry 2 --retry-max-time 70 --max-filesize "$f_cap" -o "$f_file" "$f_url"
	elif [ -n "$wget_gnu" ]; then
		set -- wget -nv -T 15 -t 2 -O "$f_file" "$f_url"
	else
		# (Debian's static busybox 1.35 dies of a SIGSEGV on -T.)
		set -- wget -q -O "$f_file" "$f_url"
	fi
	[ "$tool" = curl ] || [ -z "$timeout" ] || set -- timeout 95 "$@"
	"$@" 2>"$work/err" &
	dl=$!
	wait "$dl" 2>/dev/null || {
		rc=$? dl='' && case $(cat "$work/err") in *' 404'*) fail "$f_404" ;; esac
		# A full file system: curl says only that it could not write, and
		# the tool's own line may not have been written at all.
		if [ "$tool:$rc" = curl:23 ] || [ ! -s "$work/err" ]; then
			full=$(dd if=/dev/zero of="$work/probe" bs=1024 count=64 2>&1 >/dev/null) ||
			    fail "cannot download $f_url into $work: $(printf '%s\n' "$full" | grep -m 1 '^dd:')"
		fi
		case $rc in 124 | 143) rc="$tool: no end in 95 s" ;; *) rc="$tool: status $rc, and not a word" ;; esac
		fail "cannot download $f_url: $(last | grep . || echo "$rc")"
	}
	dl=''; [ $(($(wc -c <"$f_file"))) -le "$f_cap" ] || fail "$f_url: more than $f_cap bytes"
}

# The sums of VERSION, verified by signify, else by gpgv, with the keys
# this copy holds: how, in $how.  Refused before any download where neither is.
signed_sums() {
	sig=''
	for s in signify-openbsd signify gpgv; do
		case $s:$signify_pub:$openpgp_key in gpgv:*: | signify*::*) continue ;; esac
		! command -v "$s" >/dev/null 2>&1 || { sig=$s && break; }
	done
	[ -n "$signify_pub$openpgp_key" ] || fail "$why, and this install.sh holds no keys to verify it"
	[ -n "$sig" ] || fail "$why, and neither signify-openbsd nor gpgv is here to verify its sums: install the package gpgv (or signify-openbsd)"
	fetch "$base/SHA256SUMS" "$work/SHA256SUMS" 1048576 "no release $version at $url"
	if [ "$sig" != gpgv ]; then
		printf '%s\n' "untrusted comment: waitsec public key" "$signify_pub" >"$work/waitsec.pub"
		fetch "$base/SHA256SUMS.sig" "$work/SHA256SUMS.sig" 1048576 "no SHA256SUMS.sig of $version at $url"
		"$sig" -V -q -e -p "$work/waitsec.pub" -x "$work/SHA256SUMS.sig" -m "$work/signed" 2>"$work/err" ||
		    fail "SHA256SUMS.sig of $version: the signature does not verify: $(last)"
		# The sums it carries must be those served.
		gnu "$work/signed" >"$work/signed.gnu"
		gnu "$work/SHA256SUMS" | cmp -s - "$work/signed.gnu" ||
		    fail "SHA256SUMS of $version: not the sums its signature carries"
		how="SHA256SUMS signed by the signify key" && return 0
	fi
	printf '%s\n' "$openpgp_key" | base64 -d >"$work/waitsec.gpg" 2>/dev/null ||
	    fail "the OpenPGP keys in this install.sh do not decode"
	fetch "$base/SHA256SUMS.asc" "$work/SHA256SUMS.asc" 1048576 "no SHA256SUMS.asc of $version at $url"
	# Good by one key held here is enough: while a key is replaced, both sign.
	gpgv --homedir "$work" --status-fd 1 --keyring "$work/waitsec.gpg" "$work/SHA256SUMS.asc" \
	    "$work/SHA256SUMS" >"$work/status" 2>"$work/err"
	fpr=$(awk '$2 == "BADSIG" { bad = 1 } $2 == "GOODSIG" { good = 1 } $2 == "VALIDSIG" { f = $3 }
		END { if (good && !bad) print f }' "$work/status")
	how="SHA256SUMS signed by the OpenPGP key $fpr"
	[ -z "$fpr" ] || return 0
	awk '$2 == "BADSIG" || $2 == "GOODSIG" { exit 1 } $2 == "NO_PUBKEY" { n = 1 } END { exit !n }' "$work/status" &&
	    fail "SHA256SUMS.asc of $version is signed by no key this install.sh holds (a key replaced since ${own:-it was made}):" \
	    "take $base/install.sh, as the release announcement says"
	fail "SHA256SUMS.asc of $version: the signature does not verify: $(last)"
}
# Sums in GNU form (HASH  NAME) or tagged (SHA256 (NAME) = HASH), as sorted GNU lines.
gnu() {
	awk '$1 == "SHA256" && $3 == "=" && $2 ~ /^\(.*\)$/ { print $4 "  " substr($2, 2, length($2) - 2); next }
		length($1) == 64 { n = $2; sub(/^\*/, "", n); print $1 "  " n }' "$1" | sort
}

main() {
	trap cleanup EXIT
	version='' dir='' url=$default_url
	while [ $# -gt 1 ]; do
		[ $# -ge 3 ] || usage
		case $1 in
		--version) version=$2 ;;
		--dir) dir=$2 ;;
		--url) url=$2 ;;
		*) usage ;;
		esac
		[ -n "$2" ] || usage "$1 is empty"
		shift 2
	done
	[ "${1:-}" = --end-of-install.sh ] || fail "this install.sh is cut off: download it again, whole"
	trap 'fail stopped' HUP INT TERM
	url=${url%/}
	[ -n "$url" ] || fail "no release site: give --url URL"
	case $url in http://* | https://*) ;; *) fail "--url is not an http or https address: $url" ;; esac
	# Plain http to another host than this one is trusted only as far as
	# the signatures go: plain is that host.
	plain=${url#http://} && plain=${plain%%/*} && plain=${plain##*@}
	case $plain in \[*) plain=${plain%%]*}] ;; *) plain=${plain%%:*} ;; esac
	case $url:$plain in https:*) plain='' ;; *:127.*[!0-9.]*) ;; *:localhost | *:\[::1\] | *:127.*) plain='' ;; esac

	machine=$(uname -m) || fail "uname -m failed"
	case $(od -A n -t x1 -j 5 -N 1 /bin/sh 2>/dev/null | tr -d ' \n') in
	01) order=little ;; 02) order=big ;; *) fail "cannot tell the byte order of /bin/sh" ;;
	esac
	triple=$(printf '%s\n' "$targets" | awk -v m="$machine" -v o="$order" '$2 == o { for (i = 3; i <= NF; i++) if ($i == m) { print $1; exit } }')
	[ -n "$triple" ] || fail "no waitsec for this machine: $machine, $order-endian"
	tool=curl timeout='' wget_gnu=''
	command -v curl >/dev/null 2>&1 || tool=wget
	command -v "$tool" >/dev/null 2>&1 || fail "neither curl nor wget is here"
	# GNU wget tries 20 times; busybox's, once, and has no -t.
	[ "$tool" = curl ] || ! wget --help 2>&1 | grep -q -e --tries || wget_gnu=1
	! command -v timeout >/dev/null 2>&1 || timeout=timeout
	command -v sha256sum >/dev/null 2>&1 || fail "no sha256sum here"

	# The folder: checked before anything is downloaded.
	if [ -z "$dir" ] && [ "$(id -u)" = 0 ]; then
		dir=/usr/local/bin
	elif [ -z "$dir" ]; then
		[ -n "${HOME:-}" ] || fail "no HOME: give --dir DIR"
		dir=$HOME/.local/bin
		! on_path "$HOME/bin" || on_path "$dir" || dir=$HOME/bin
	fi
	above=$dir top=''
	while [ ! -e "$above" ]; do
		[ ! -L "$above" ] || fail "$above is a link to nothing"
		top=$above above=$(dirname -- "$above")
	done
	[ -d "$above" ] || fail "${top:+$dir is under }$above${top:+, which} is not a folder"
	[ ! -d "$dir/waitsec" ] || fail "$dir/waitsec is a folder"
	if [ -z "$top" ] && [ "$(id -u)" = 0 ]; then
		# shellcheck disable=SC2046 # the fields of ls -ld
		set -- $(ls -ldn -- "$dir/")
		case $1 in
		?????????[tT]*) ;;
		????????w*) fail "$dir is writable by every user and not sticky: no install into it as root" ;;
		?????w*) [ "$4" = 0 ] || fail "$dir is writable by group $4 and not sticky: no install into it as root" ;;
		esac
	fi

	work=$(mktemp -d 2>/dev/null) || fail "cannot make a temporary folder"
	if [ "$version" = latest ]; then
		fetch "$url/latest" "$work/latest" 64 "no latest at $url"
		version=$(head -n 1 "$work/latest")
		is_version "$version" || fail "$url/latest names no version: $version"
		[ -z "$own" ] || ! older "$version" "$own" ||
		    fail "$url/latest names $version, older than $own, this install.sh's: give --version $version to take it"
	fi
	version=${version:-$own}
	[ -n "$version" ] || fail "this install.sh pins no version: give --version VERSION"
	is_version "$version" || fail "not a version: $version"
	name=waitsec-$version-$triple.tar.gz base=$url/$version
	how='' want=''
	if [ "$version" = "$own" ]; then
		want=$(printf '%s\n' "$pinned" | awk -v n="$name" '$2 == n { print $1; exit }')
		[ -n "$want" ] || fail "this install.sh pins no $name"
		how="SHA-256 pinned in this install.sh" why=''
	else
		why="$version is not the version this install.sh pins${own:+ ($own)}"
	fi
	[ -z "$plain" ] || why="$url is plain http to $plain"
	if [ -n "$why" ]; then
		signed_sums
		[ -n "$want" ] || want=$(gnu "$work/SHA256SUMS" | awk -v n="$name" '$2 == n { print $1; exit }')
		[ -n "$want" ] || fail "SHA256SUMS of $version names no $name"
	fi
	fetch "$base/$name" "$work/$name" 67108864 "no $name in $version at $url"
	got=$(sha256sum "$work/$name" | cut -d ' ' -f 1)
	[ "$got" = "$want" ] || fail "$name: SHA-256 $got, not $want"
	mkdir "$work/x"
	tar -xzf "$work/$name" -C "$work/x" 2>"$work/err" || fail "$name: cannot unpack it: $(last)"
	binary=$work/x/waitsec-$version-$triple/waitsec
	if [ ! -f "$binary" ] || [ -L "$binary" ]; then fail "$name holds no file waitsec-$version-$triple/waitsec"; fi

	made_dir=$top
	[ -z "$made_dir" ] || mkdir -p -- "$dir" 2>"$work/err" || fail "cannot make $dir: $(last)"
	# A new name in the folder itself, that none had, then one rename over the old.
	partial=$(mktemp "$dir/.waitsec.XXXXXX" 2>"$work/err") || fail "cannot write into $dir: $(last)"
	{ cat "$binary" >"$partial" && chmod 755 "$partial"; } 2>"$work/err" || fail "cannot write into $dir: $(last)"
	"$partial" 0 </dev/null >/dev/null 2>"$work/err" || fail "the waitsec written into $dir does not run: $(last)"
	mv -f "$partial" "$dir/waitsec" 2>"$work/err" || fail "cannot rename into $dir/waitsec: $(last)"
	partial='' made_dir=''
	note='' first=$(command -v waitsec 2>/dev/null) || first=''
	# shellcheck disable=SC3013 # dash's, bash's and busybox's test have it
	if ! on_path "$dir"; then
		note=" ($dir is not on PATH)"
	elif [ ! "$first" -ef "$dir/waitsec" ]; then
		note=" (but $first comes first on PATH)"
	fi
	printf '%s\n' "waitsec $version ($triple, $how) installed as $dir/waitsec$note"
	exit 0
}
main "$@" --end-of-install.sh
