# release/install/roots.bash, sourced by release/install/check.bash: the roots install.sh runs in, its runs there, and the releases it is given.
# shellcheck shell=bash
# shellcheck disable=SC2154 # work, keys, dist, name and die are the driver's

# A root of the host's own Debian programs and the libraries they load,
# with dash as /bin/sh (and bash beside it): curl, and signify and gpgv
# each in a folder of its own, on PATH only where a case wants it.
install_debian_root() { # root
	local r=$1 tool lib
	mkdir -p "$r/bin" "$r/usr" "$r/opt/signify" "$r/opt/gpgv" "$r/tmp" "$r/dev" "$r/etc" "$r/root"
	chmod 1777 "$r/tmp"
	for tool in dash bash curl mktemp cp mv chmod rm rmdir mkdir cut head tail sort cmp tar gzip od tr \
	    awk sed id cat env sha256sum base64 uname ls dirname grep wc dd timeout; do
		cp -L "$(command -v "$tool")" "$r/bin/"
	done
	cp -L "$(command -v signify-openbsd)" "$r/opt/signify/"
	cp -L "$(command -v gpgv)" "$r/opt/gpgv/"
	for lib in $(ldd "$r"/bin/* "$r"/opt/*/* 2>/dev/null | grep -o '/[^ ]*\.so[^ ]*' | sort -u); do
		mkdir -p "$r$(dirname "$lib")"
		cp -L "$lib" "$r$lib"
	done
	mkdir -p "$r/etc/ssl/certs"
	cp -L /etc/ssl/certs/ca-certificates.crt "$r/etc/ssl/certs/"
	ln -s dash "$r/bin/sh"
	ln -s ../bin "$r/usr/bin"
	mknod -m 666 "$r/dev/null" c 1 3
	mknod -m 666 "$r/dev/zero" c 1 5
	echo 'nobody:x:65534:65534:nobody:/home/nobody:/bin/sh' >"$r/etc/passwd"
}

# A root whose only shell and tools are busybox's (a static one).
install_busybox_root() { # root
	local r=$1 applet
	mkdir -p "$r/bin" "$r/tmp" "$r/dev" "$r/root"
	chmod 1777 "$r/tmp"
	cp /bin/busybox "$r/bin/"
	for applet in $("$r/bin/busybox" --list); do
		[ -e "$r/bin/$applet" ] || ln -s busybox "$r/bin/$applet"
	done
	mknod -m 666 "$r/dev/null" c 1 3
	mknod -m 666 "$r/dev/zero" c 1 5
}

# uname -m as another machine says it (busybox's ash runs its own uname,
# whatever PATH says: so only in the Debian root).
install_fake_machine() { # root, machine
	rm -f "$1/bin/uname"
	printf '#!/bin/sh\necho %s\n' "$2" >"$1/bin/uname"
	chmod 755 "$1/bin/uname"
}

# One run of the installer in $install_sh (by default the site's) in
# ROOT: its status, standard output and error in install_status,
# install_out, install_err.  With install_stdin, it is piped into the
# shell; with install_offline, it runs with no network but a loopback
# that is down (for the cases that name another host).
install_run() { # root, shell, PATH, site URL, arguments...
	local r=$1 sh=$2 path=$3 site=$4 in=/dev/null
	shift 4
	cp "${install_sh:-$work/install-site/install.sh}" "$r/install.sh"
	set -- /install.sh --url "$site" "$@"
	[ -z "${install_stdin:-}" ] || { in=$install_stdin && set -- -s -- "${@:2}"; }
	install_status=0
	${install_offline:+unshare -n} chroot "$r" /bin/env -i PATH="$path" HOME=/root "$sh" "$@" \
	    <"$in" >"$work/install.out" 2>"$work/install.err" || install_status=$?
	install_out=$(cat "$work/install.out") install_err=$(cat "$work/install.err")
	rm -f "$r/install.sh"
}
install_listing() { (cd "$1" && find . -path ./proc -prune -o -path ./silent -prune -o -printf '%p %s %m %l\n' | sort | sha256sum); }

# A failing case: status 1 (or install_code), one line that says WHY,
# nothing on standard output, the root as it was.
install_refused() { # case, root, shell, PATH, site URL, why, arguments...
	local what=$1 r=$2 why=$6 before
	before=$(install_listing "$r")
	install_run "$r" "$3" "$4" "$5" "${@:7}"
	if [ "$install_status" -ne "${install_code:-1}" ] || [ -n "$install_out" ] ||
	    [ "$(wc -l <<<"$install_err")" -ne 1 ] || [[ $install_err != *"$why"* ]]; then
		die "install.sh, $what: status $install_status, printed '$install_out', said '$install_err'"
	fi
	[ "$(install_listing "$r")" = "$before" ] || die "install.sh, $what: left something behind"
	echo "  $what: refused, status $install_status: $install_err"
}

# The installed binary: BINARY's bytes, waitsec 1 waits a second, and
# install.sh said how it verified it.
install_installed() { # what, installed file, expected binary, how, emulator or nothing
	[ "$install_status" -eq 0 ] || die "install.sh, $1: status $install_status: $install_err"
	[[ $install_out == *", $4) installed as "* ]] || die "install.sh, $1: not verified by $4: $install_out"
	cmp -s "$2" "$3" || die "install.sh, $1: ${2##*/} is not the release's binary"
	echo "  $1: $install_out; waitsec 1 took $(one_second "install.sh, $1" "" "$2") ms${5:+ under $5}"
}

# Release VERSION in FOLDER/VERSION: a tarball for each Linux target, its
# binary the release's with the version appended (so that which one got
# installed shows); the sums signed by signify and by the OpenPGP keys
# given, whose public halves it publishes.
install_release() { # folder, version, GnuPG home, key ids...
	local d=$1/$2 v=$2 home=$3 preset u=() b
	shift 3
	mkdir -p "$d"
	for preset in $(targets linux); do
		target "$preset"
		b=$work/releases/$v/waitsec-$v-$t_triple
		mkdir -p "$b"
		cat "$work/tgz/$name-$t_triple/waitsec" - <<<"$v" >"$b/waitsec"
		chmod 755 "$b/waitsec"
		tar -C "${b%/*}" -czf "$d/waitsec-$v-$t_triple.tar.gz" "${b##*/}"
	done
	(cd "$d" && sha256sum ./*.tar.gz | sed 's| \./| |' >SHA256SUMS &&
	    sha256sum --tag ./*.tar.gz | sed 's|(\./|(|' >"$work/releases/$v.tagged")
	signify-openbsd -S -e -s "$keys/check.sec" -m "$work/releases/$v.tagged" -x "$d/SHA256SUMS.sig"
	cp "$keys/check.pub" "$d/waitsec.pub"
	for b; do u+=(-u "$b"); done
	gpg --homedir "$home" --batch --armor --detach-sign "${u[@]}" -o "$d/SHA256SUMS.asc" "$d/SHA256SUMS" 2>/dev/null
	gpg --homedir "$home" --armor --export "$@" >"$d/waitsec.asc" 2>/dev/null
}
# The binary of VERSION for TRIPLE, as install_release made it.
install_binary() { echo "$work/releases/$1/waitsec-$1-$2/waitsec"; }
