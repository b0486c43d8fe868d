#!/bin/sh
# release/install/install.sh [--version VERSION] [--dir DIR] [--url URL]: installs waitsec
# from the release site at URL (by default the one this copy was published
# with): the version that URL/latest names, or VERSION; into DIR, by
# default /usr/local/bin for root and otherwise ~/.local/bin or ~/bin,
# whichever is on PATH.  The tarball for this machine (`uname -m` and the
# byte order) is checked against URL/VERSION/SHA256SUMS, and that file
# against its signify or OpenPGP signature by the keys below where
# signify or gpgv is here.  The binary takes its place by a rename, so
# that no half-written one is ever on PATH.  On any failure it says so in
# one line, exits with 1 (2 for a wrong call) and leaves nothing behind.
# POSIX sh: runs under dash, bash and busybox ash, with curl or wget.
set -u

# Filled in by release/dist for the copy it publishes.
default_url=''
signify_pub=''
openpgp_key=''

# What `uname -m` says, the byte order, and the tarball's triple: one
# line a machine, the first that fits wins.
# BEGIN TARGETS (release/install/fill writes it from tools/targets.toml)
targets='
x86_64 little x86_64-linux-musl
i386 little i686-linux-musl
i486 little i686-linux-musl
i586 little i686-linux-musl
i686 little i686-linux-musl
aarch64 little aarch64-linux-musl
arm64 little aarch64-linux-musl
armv7l little armv7-linux-musleabihf
armv8l little armv7-linux-musleabihf
armv6l little arm-linux-musleabi
armv5tel little arm-linux-musleabi
ppc64le little powerpc64le-linux-musl
ppc big powerpc-linux-musl
ppc64 big powerpc64-linux-musl
s390x big s390x-linux-musl
mips64 little mips64el-linux-musl
mips little mipsel-linux-musl
mips big mips-linux-musl
mips64 big mips-linux-musl
riscv64 little riscv64-linux-musl
'
# END TARGETS

me=install.sh
work=''
made_dir=''
fail() {
	printf '%s: %s\n' "$me" "$*" >&2
	exit 1
}
usage() {
	printf '%s\n' "usage: sh install.sh [--version VERSION] [--dir DIR] [--url URL]" >&2
	exit 2
}
cleanup() {
	[ -z "$work" ] || rm -rf "$work"
	[ -z "${partial:-}" ] || rm -f "$partial"
	[ -z "$made_dir" ] || rm -rf "$made_dir"
}
trap cleanup EXIT
trap 'exit 1' HUP INT TERM

version='' dir='' url=$default_url
while [ $# -gt 0 ]; do
	[ $# -ge 2 ] || usage
	case $1 in
	--version) version=$2 ;;
	--dir) dir=$2 ;;
	--url) url=$2 ;;
	*) usage ;;
	esac
	shift 2
done
url=${url%/}
[ -n "$url" ] || fail "no release site: give --url URL"
case $url in http://* | https://*) ;; *) fail "--url is not an http or https address: $url" ;; esac

# The machine: its name and the byte order of the ELF files that run here.
machine=$(uname -m) || fail "uname -m failed"
case $(od -A n -t x1 -j 5 -N 1 /bin/sh 2>/dev/null | tr -d ' \n') in
01) order=little ;;
02) order=big ;;
*) fail "cannot tell the byte order of /bin/sh" ;;
esac
triple=$(printf '%s\n' "$targets" | while read -r m o t; do
	if [ "$m" = "$machine" ] && [ "$o" = "$order" ]; then
		echo "$t"
		break
	fi
done)
[ -n "$triple" ] || fail "no waitsec for this machine: $machine, $order-endian"

if command -v curl >/dev/null 2>&1; then
	fetch() { curl -fsSL --retry 2 -o "$2" "$1" 2>/dev/null; }
elif command -v wget >/dev/null 2>&1; then
	fetch() { wget -q -O "$2" "$1" 2>/dev/null; }
else
	fail "neither curl nor wget is here"
fi
sha256() {
	if command -v sha256sum >/dev/null 2>&1; then
		sha256sum "$1" | cut -d ' ' -f 1
	elif command -v shasum >/dev/null 2>&1; then
		shasum -a 256 "$1" | cut -d ' ' -f 1
	else
		openssl dgst -sha256 -r "$1" | cut -d ' ' -f 1
	fi
}

# Sums in GNU form (HASH  NAME) or tagged (SHA256 (NAME) = HASH), as
# sorted GNU lines.
gnu() {
	awk '$1 == "SHA256" && $3 == "=" && $2 ~ /^\(.*\)$/ { print $4 "  " substr($2, 2, length($2) - 2); next }
		length($1) == 64 { n = $2; sub(/^\*/, "", n); print $1 "  " n }' "$1" | sort
}

work=$(mktemp -d 2>/dev/null) || fail "cannot make a temporary folder"
if [ -z "$version" ]; then
	fetch "$url/latest" "$work/latest" || fail "cannot download $url/latest"
	version=$(head -n 1 "$work/latest")
fi
case $version in
'' | *[!0-9A-Za-z.+~-]* | [!0-9]*) fail "not a version: $version" ;;
esac
name=waitsec-$version-$triple.tar.gz
fetch "$url/$version/SHA256SUMS" "$work/SHA256SUMS" ||
    fail "no release $version at $url (cannot download $url/$version/SHA256SUMS)"

# The sums' own signatures, by the keys this copy was published with.
signed=''
if [ -n "$signify_pub" ]; then
	for tool in signify-openbsd signify; do
		command -v "$tool" >/dev/null 2>&1 || continue
		printf '%s\n' "untrusted comment: waitsec public key" "$signify_pub" >"$work/waitsec.pub"
		fetch "$url/$version/SHA256SUMS.sig" "$work/SHA256SUMS.sig" ||
		    fail "cannot download $url/$version/SHA256SUMS.sig"
		"$tool" -V -q -e -p "$work/waitsec.pub" -x "$work/SHA256SUMS.sig" -m "$work/signed" 2>/dev/null ||
		    fail "SHA256SUMS.sig of $version: the signature does not verify"
		# The sums it carries must be those served.
		gnu "$work/signed" >"$work/signed.gnu"
		gnu "$work/SHA256SUMS" | cmp -s - "$work/signed.gnu" ||
		    fail "SHA256SUMS of $version: not the sums its signature carries"
		signed=signify
		break
	done
fi
if [ -n "$openpgp_key" ] && command -v gpgv >/dev/null 2>&1 && command -v base64 >/dev/null 2>&1; then
	printf '%s\n' "$openpgp_key" | base64 -d >"$work/waitsec.gpg" 2>/dev/null ||
	    fail "the OpenPGP key in this install.sh does not decode"
	fetch "$url/$version/SHA256SUMS.asc" "$work/SHA256SUMS.asc" ||
	    fail "cannot download $url/$version/SHA256SUMS.asc"
	gpgv --keyring "$work/waitsec.gpg" "$work/SHA256SUMS.asc" "$work/SHA256SUMS" >/dev/null 2>&1 ||
	    fail "SHA256SUMS.asc of $version: the signature does not verify"
	signed="${signed:+$signed and }OpenPGP"
fi

want=$(gnu "$work/SHA256SUMS" | awk -v n="$name" '$2 == n { print $1; exit }')
[ -n "$want" ] || fail "SHA256SUMS of $version names no $name"
fetch "$url/$version/$name" "$work/$name" || fail "cannot download $url/$version/$name"
got=$(sha256 "$work/$name")
[ "$got" = "$want" ] || fail "$name: SHA-256 $got, not $want as SHA256SUMS says"
{ mkdir "$work/x" && tar -xzf "$work/$name" -C "$work/x"; } 2>/dev/null ||
    fail "$name: cannot unpack it"
binary=$work/x/waitsec-$version-$triple/waitsec
[ -f "$binary" ] || fail "$name holds no waitsec-$version-$triple/waitsec"

# The folder: one on PATH.
on_path() {
	case :$PATH: in *:"$1":* | *:"$1"/:*) return 0 ;; esac
	return 1
}
if [ -z "$dir" ]; then
	if [ "$(id -u)" = 0 ]; then
		dir=/usr/local/bin
	else
		[ -n "${HOME:-}" ] || fail "no HOME: give --dir DIR"
		dir=$HOME/.local/bin
		! on_path "$HOME/bin" || on_path "$dir" || dir=$HOME/bin
	fi
fi
if [ ! -d "$dir" ]; then
	# The highest folder made, to take away again on a failure.
	made_dir=$dir
	parent=${made_dir%/*}
	while [ -n "$parent" ] && [ "$parent" != "$made_dir" ] && [ ! -d "$parent" ]; do
		made_dir=$parent parent=${parent%/*}
	done
	mkdir -p "$dir" 2>/dev/null || fail "cannot make $dir"
fi
# A temporary name in the folder itself, then one rename over the old.
partial=$dir/.waitsec.new.$$
{ cp "$binary" "$partial" && chmod 755 "$partial"; } 2>/dev/null || fail "cannot write into $dir"
mv -f "$partial" "$dir/waitsec" || fail "cannot rename into $dir/waitsec"
partial='' made_dir=''
note=''
on_path "$dir" || note=" ($dir is not on PATH)"
printf '%s\n' "waitsec $version ($triple, SHA-256 checked${signed:+, $signed signature verified}) installed as $dir/waitsec$note"
