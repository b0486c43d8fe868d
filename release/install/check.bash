# release/install/check.bash, sourced by release/check-dist: install.sh, run as CI jobs run it, in throw-away roots against the release served on 127.0.0.1.
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, name, version, die and t_* are the driver's

# A root of the host's own Debian programs and the libraries they load,
# with dash as /bin/sh (and bash beside it): curl, and signify and gpgv
# each in a folder of its own, on PATH only where a case wants it.
install_debian_root() { # root
	local r=$1 tool lib
	mkdir -p "$r/bin" "$r/usr" "$r/opt/signify" "$r/opt/gpgv" "$r/tmp" "$r/dev" "$r/etc" "$r/root"
	chmod 1777 "$r/tmp"
	for tool in dash bash curl mktemp cp mv chmod rm rmdir mkdir cut head sort cmp tar gzip od tr \
	    awk sed id cat env sha256sum base64 uname ls; do
		cp -L "$(command -v "$tool")" "$r/bin/"
	done
	cp -L "$(command -v signify-openbsd)" "$r/opt/signify/"
	cp -L "$(command -v gpgv)" "$r/opt/gpgv/"
	for lib in $(ldd "$r"/bin/* "$r"/opt/*/* 2>/dev/null | grep -o '/[^ ]*\.so[^ ]*' | sort -u); do
		mkdir -p "$r$(dirname "$lib")"
		cp -L "$lib" "$r$lib"
	done
	ln -s dash "$r/bin/sh"
	ln -s ../bin "$r/usr/bin"
	mknod -m 666 "$r/dev/null" c 1 3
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
}

# uname -m as another machine says it (busybox's ash runs its own uname,
# whatever PATH says: so only in the Debian root).
install_fake_machine() { # root, machine
	rm -f "$1/bin/uname"
	printf '#!/bin/sh\necho %s\n' "$2" >"$1/bin/uname"
	chmod 755 "$1/bin/uname"
}

# One run of install.sh in ROOT: its status, standard output and error in
# install_status, install_out, install_err.
install_run() { # root, shell, PATH, site URL, arguments...
	local r=$1 sh=$2 path=$3 site=$4
	shift 4
	cp "$work/install-site/install.sh" "$r/install.sh"
	install_status=0
	chroot "$r" /bin/env -i PATH="$path" HOME=/root "$sh" /install.sh --url "$site" "$@" \
	    >"$work/install.out" 2>"$work/install.err" || install_status=$?
	install_out=$(cat "$work/install.out") install_err=$(cat "$work/install.err")
	rm -f "$r/install.sh"
}
install_listing() { (cd "$1" && find . -path ./proc -prune -o -printf '%p %s %m\n' | sort | sha256sum); }

# A failing case: status 1, one line that says WHY, nothing on standard
# output, the root as it was, the installed binary untouched.
install_refused() { # case, root, shell, PATH, site URL, why, arguments...
	local what=$1 r=$2 why=$6 before
	before=$(install_listing "$r")
	install_run "$r" "$3" "$4" "$5" "${@:7}"
	if [ "$install_status" -ne 1 ] || [ -n "$install_out" ] || [ "$(wc -l <<<"$install_err")" -ne 1 ] ||
	    [[ $install_err != *"$why"* ]]; then
		die "install.sh, $what: status $install_status, printed '$install_out', said '$install_err'"
	fi
	[ "$(install_listing "$r")" = "$before" ] || die "install.sh, $what: left something behind"
	echo "  $what: refused, status 1: $install_err"
}

# The installed binary: BINARY's bytes, and waitsec 1 waits a second.
install_installed() { # what, installed file, expected binary, emulator or nothing
	[ "$install_status" -eq 0 ] || die "install.sh, $1: status $install_status: $install_err"
	cmp -s "$2" "$3" || die "install.sh, $1: ${2##*/} is not the release's binary"
	echo "  $1: $install_out; waitsec 1 took $(one_second "install.sh, $1" "" "$2") ms${4:+ under $4}"
}

check_install() { # each root and case, and the installer the site publishes
	local site=$work/install-site deb=$work/root-debian bb=$work/root-busybox
	local url newer=99.0.0 triple arm f sig
	target musl-aarch64
	arm=$t_triple
	target "$(host_target)"
	triple=$t_triple
	# A site of the release's tarballs, sums and keys (DIST is its folder).
	mkdir -p "$site/$version"
	for f in "$dist/$name"-*-linux-*.tar.gz "$dist"/SHA256SUMS* "$dist"/waitsec.pub "$dist"/waitsec.asc; do
		[ ! -f "$f" ] || cp -a "$f" "$site/$version/"
	done
	# The keys that signed it, where the release does not publish them.
	[ -f "$site/$version/waitsec.pub" ] || cp "$keys/check.pub" "$site/$version/waitsec.pub"
	[ -f "$site/$version/waitsec.asc" ] ||
	    gpg --homedir "$keys/release" --armor --export >"$site/$version/waitsec.asc" 2>/dev/null
	cp -a "$keys/release" "$work/install-gpg"
	[ -f "$site/$version/SHA256SUMS.asc" ] ||
	    gpg --homedir "$work/install-gpg" --batch --armor --detach-sign -o "$site/$version/SHA256SUMS.asc" \
	    "$site/$version/SHA256SUMS" 2>/dev/null
	# A newer release, published after it: the same binaries, one byte
	# longer each, so that which one got installed shows.
	mkdir -p "$work/newer" "$site/$newer"
	for t in "$triple" "$arm"; do
		mkdir -p "$work/newer/waitsec-$newer-$t"
		tar -xzf "$site/$version/$name-$t.tar.gz" -O "$name-$t/waitsec" >"$work/newer/waitsec-$newer-$t/waitsec"
		printf '\n' >>"$work/newer/waitsec-$newer-$t/waitsec"
		chmod 755 "$work/newer/waitsec-$newer-$t/waitsec"
		tar -C "$work/newer" -czf "$site/$newer/waitsec-$newer-$t.tar.gz" "waitsec-$newer-$t"
	done
	(cd "$site/$newer" && sha256sum ./*.tar.gz | sed 's| \./| |' >SHA256SUMS &&
	    sha256sum --tag ./*.tar.gz | sed 's|(\./|(|' >"$work/newer.tagged")
	signify-openbsd -S -e -s "$keys/check.sec" -m "$work/newer.tagged" -x "$site/$newer/SHA256SUMS.sig"
	gpg --homedir "$work/install-gpg" --batch --armor --detach-sign -o "$site/$newer/SHA256SUMS.asc" "$site/$newer/SHA256SUMS" 2>/dev/null
	echo "$newer" >"$site/latest"
	# Served twice: whole, and by a server that cuts every tarball off
	# half-way.
	start_server "$work/port-whole" "$work/serve-whole.log" python3 "$root/release/lib/serve" "$site" "$work/port-whole"
	install_servers+=("$started")
	start_server "$work/port-cut" "$work/serve-cut.log" python3 "$root/release/lib/serve" "$site" "$work/port-cut" \
	    --drop .tar.gz
	install_servers+=("$started")
	url=http://127.0.0.1:$(cat "$work/port-whole")
	# The installer as dist published it: with the address it was given
	# and the keys beside it.  The runs take one for this site.
	if [ -f "$dist/install.sh" ]; then
		f=$(sed -n 's|^baseurl=\(.*\)/rpm$|\1|p' "${dist%/*}/rpm/waitsec.repo")
		python3 "$root/release/install/fill" "$work/install.sh.want" "$f" "$dist"
		cmp -s "$dist/install.sh" "$work/install.sh.want" ||
		    die "install.sh: not the one for $f and the keys of $version"
		! [ -f "${dist%/*}/latest" ] || [ "$(cat "${dist%/*}/latest")" != "$version" ] ||
		    cmp -s "${dist%/*}/install.sh" "$dist/install.sh" || die "the site's install.sh is not that of $version"
		echo "install.sh as published: for $f, with the keys of $version there"
	fi
	python3 "$root/release/install/fill" "$site/install.sh" "$url" "$site/$version"
	install_debian_root "$deb"
	install_busybox_root "$bb"
	sig=/usr/local/bin:/opt/signify:/opt/gpgv:/bin

	echo "install.sh in a Debian root, dash as /bin/sh, with curl, signify and gpgv:"
	install_run "$deb" /bin/sh "$sig" "$url"
	[ "$install_status" -eq 0 ] || die "install.sh, dash, latest: status $install_status: $install_err"
	[[ $install_out == *"signify and OpenPGP signature verified"* ]] || die "install.sh: no signature checked: $install_out"
	install_installed "the latest, $newer" "$deb/usr/local/bin/waitsec" "$work/newer/waitsec-$newer-$triple/waitsec"
	f=$(stat -c %i "$deb/usr/local/bin/waitsec")
	install_run "$deb" /bin/sh "$sig" "$url" --version "$version"
	install_installed "$version pinned after $newer" "$deb/usr/local/bin/waitsec" "$work/tgz/$name-$triple/waitsec"
	# Renamed over the old one, not written into it.
	[ "$(stat -c %i "$deb/usr/local/bin/waitsec")" != "$f" ] || die "install.sh wrote into the installed file"
	[ "$(ls -A "$deb/usr/local/bin")" = waitsec ] || die "install.sh left in /usr/local/bin: $(ls -A "$deb/usr/local/bin")"
	install_run "$deb" /bin/bash /bin "$url" --version "$version" --dir /opt/w
	install_installed "under bash, SHA-256 alone, --dir /opt/w" "$deb/opt/w/waitsec" "$work/tgz/$name-$triple/waitsec"
	mkdir -p "$deb/home/nobody"
	chown 65534:65534 "$deb/home/nobody"
	install_status=0
	cp "$site/install.sh" "$deb/install.sh"
	chroot --userspec=65534:65534 "$deb" /bin/env -i PATH=/home/nobody/.local/bin:/bin HOME=/home/nobody \
	    /bin/sh /install.sh --url "$url" >"$work/install.out" 2>&1 || install_status=$?
	install_out=$(cat "$work/install.out")
	[ "$install_status" -eq 0 ] || die "install.sh as nobody: $install_out"
	install_installed "as nobody, into ~/.local/bin on PATH" "$deb/home/nobody/.local/bin/waitsec" "$work/newer/waitsec-$newer-$triple/waitsec"
	rm -rf "$deb/home/nobody/.local" "$deb/install.sh"

	# The faults: a tarball whose binary has a byte more, in a copy of the
	# site; and in another, the same with sums to match.
	cp -a "$site/$version" "$site/bad-tgz"
	mkdir "$work/bad-tgz"
	tar -xzf "$site/$version/$name-$triple.tar.gz" -C "$work/bad-tgz"
	printf 'X' >>"$work/bad-tgz/$name-$triple/waitsec"
	tar -C "$work/bad-tgz" -czf "$site/bad-tgz/$name-$triple.tar.gz" "$name-$triple"
	cp -a "$site/bad-tgz" "$site/bad-sums"
	mkdir "$site/bad" "$site/bad2"
	mv "$site/bad-tgz" "$site/bad/$version"
	mv "$site/bad-sums" "$site/bad2/$version"
	f=$(sha256sum "$site/bad2/$version/$name-$triple.tar.gz" | cut -d ' ' -f 1)
	sed -i "s/^[0-9a-f]\{64\}\(  $name-$triple.tar.gz\)\$/$f\1/; s/^\(SHA256 ($name-$triple.tar.gz) = \).*/\1$f/" \
	    "$site/bad2/$version/SHA256SUMS"
	grep -q "$f" "$site/bad2/$version/SHA256SUMS" || die "install check: the sums were not tampered with"
	install_refused "a tampered tarball" "$deb" /bin/sh "$sig" "$url/bad" "SHA-256" --version "$version"
	install_refused "the tampered tarball with sums to match, signify alone" "$deb" /bin/sh /opt/signify:/bin "$url/bad2" \
	    "not the sums its signature carries" --version "$version"
	install_refused "the same, gpgv alone" "$deb" /bin/sh /opt/gpgv:/bin "$url/bad2" "SHA256SUMS.asc" --version "$version"
	install_refused "a version not published" "$deb" /bin/sh "$sig" "$url" "no release 0.0.1" --version 0.0.1
	install_refused "a download cut off half-way" "$deb" /bin/sh "$sig" "http://127.0.0.1:$(cat "$work/port-cut")" \
	    "cannot download" --version "$version"
	install_fake_machine "$deb" sparc64
	install_refused "an unknown machine, sparc64" "$deb" /bin/sh "$sig" "$url" "no waitsec for this machine: sparc64"
	# A foreign machine: aarch64, whose binary runs under qemu.
	install_fake_machine "$deb" aarch64
	install_run "$deb" /bin/sh "$sig" "$url"
	[ "$install_status" -eq 0 ] || die "install.sh, aarch64: $install_err"
	t_emulator=qemu-aarch64 install_installed "uname -m aarch64, under qemu-aarch64" "$deb/usr/local/bin/waitsec" \
	    "$work/newer/waitsec-$newer-$arm/waitsec" qemu-aarch64

	echo "install.sh in a root of busybox alone (ash, wget), the sums unsigned for it:"
	install_run "$bb" /bin/sh /usr/local/bin:/bin "$url"
	[ "$install_status" -eq 0 ] || die "install.sh, busybox: $install_err"
	install_installed "the latest, $newer" "$bb/usr/local/bin/waitsec" "$work/newer/waitsec-$newer-$triple/waitsec"
	install_run "$bb" /bin/sh /usr/local/bin:/bin "$url" --version "$version"
	install_installed "$version pinned after $newer" "$bb/usr/local/bin/waitsec" "$work/tgz/$name-$triple/waitsec"
	install_refused "a tampered tarball" "$bb" /bin/sh /bin "$url/bad" "SHA-256" --version "$version"
	install_refused "a download cut off half-way" "$bb" /bin/sh /bin "http://127.0.0.1:$(cat "$work/port-cut")" \
	    "cannot download" --version "$version"
	kill "${install_servers[@]}" 2>/dev/null || true
	install_servers=()
}
