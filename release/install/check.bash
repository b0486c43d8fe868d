# release/install/check.bash, sourced by release/check-dist: install.sh, run as CI jobs run it, in throw-away roots against releases served on 127.0.0.1.
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, name, version, fpr, die and t_* are the driver's
# shellcheck source=release/install/roots.bash
. "$root/release/install/roots.bash"
# shellcheck source=release/install/faults.bash
. "$root/release/install/faults.bash"

check_install() { # each root and case, and the installer the site publishes
	local site=$work/install-site deb=$work/root-debian bb=$work/root-busybox
	local url newer=99.0.0 triple arm f new both sig=/usr/local/bin:/opt/signify:/opt/gpgv:/bin
	target "$(release_channel foreign)"
	arm=$t_triple foreign_uname=${t_uname%%,*} foreign_emulator=$t_emulator
	target "$(host_target)"
	triple=$t_triple
	# The release's tarballs, sums and keys (DIST is its folder).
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
	# Later releases: NEWER, the newest, by the same keys; in rot/, one
	# signed while NEW replaces the release's key, by both, and one after,
	# by NEW alone; in down/, a site whose latest is older than VERSION.
	new=$(throwaway_key "$work/install-new" "$(git -C "$root" log -1 --format=%ct)" never)
	mkdir -m 700 "$work/install-both"
	for f in install-gpg install-new; do
		gpg --homedir "$work/$f" --batch --export-secret-keys 2>/dev/null |
		    gpg --homedir "$work/install-both" --batch --import 2>/dev/null
	done
	both=$(gpg --homedir "$work/install-both" --with-colons --list-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10 }')
	[ "$(wc -l <<<"$both")" = 2 ] || die "install check: the keys $both, not the release's and NEW"
	install_release "$site" "$newer" "$work/install-gpg" "$fpr"
	echo "$newer" >"$site/latest"
	install_release "$site/rot" 99.1.0 "$work/install-both" "$fpr" "$new"
	install_release "$site/rot" 99.2.0 "$work/install-new" "$new"
	install_release "$site/down" 1.0.0 "$work/install-gpg" "$fpr"
	echo 1.0.0 >"$site/down/latest"
	target "$(host_target)"
	# Served twice: whole, and by a server that cuts every tarball off
	# half-way.
	start_server "$work/port-whole" "$work/serve-whole.log" python3 "$root/release/lib/serve" "$site" "$work/port-whole"
	install_servers+=("$started")
	start_server "$work/port-cut" "$work/serve-cut.log" python3 "$root/release/lib/serve" "$site" "$work/port-cut" \
	    --drop .tar.gz
	install_servers+=("$started")
	url=http://127.0.0.1:$(cat "$work/port-whole")
	# The installer as dist published it: with the address it was given,
	# the version's tarballs and the keys beside it.  The runs take one for
	# this site.
	if [ -f "$dist/install.sh" ]; then
		f=$(sed -n 's|^baseurl=\(.*\)/rpm$|\1|p' "${dist%/*}/rpm/waitsec.repo")
		python3 "$root/release/install/fill" "$work/install.sh.want" "$f" "$version" "$dist" "$dist"
		cmp -s "$dist/install.sh" "$work/install.sh.want" ||
		    die "install.sh: not the one for $f, the tarballs and the keys of $version"
		! [ -f "${dist%/*}/latest" ] || [ "$(cat "${dist%/*}/latest")" != "$version" ] ||
		    cmp -s "${dist%/*}/install.sh" "$dist/install.sh" || die "the site's install.sh is not that of $version"
		echo "install.sh as published: for $f, with the tarballs' SHA-256 and the keys of $version"
	fi
	python3 "$root/release/install/fill" "$site/install.sh" "$url" "$version" "$site/$version" "$site/$version"
	for f in 99.1.0 99.2.0; do
		python3 "$root/release/install/fill" "$site/rot/$f/install.sh" "$url/rot" "$f" "$site/rot/$f" "$site/rot/$f"
	done
	install_debian_root "$deb"
	install_busybox_root "$bb"
	# The runs against a server that never answers, in the background meanwhile.
	install_silent_start "$deb" "$bb"

	echo "install.sh in a Debian root, dash as /bin/sh, with curl, signify and gpgv:"
	install_run "$deb" /bin/sh "$sig" "$url"
	install_installed "its own version, $version, by default" "$deb/usr/local/bin/waitsec" \
	    "$work/tgz/$name-$triple/waitsec" "SHA-256 pinned in this install.sh"
	install_run "$deb" /bin/sh "$sig" "$url" --version latest
	install_installed "--version latest, $newer" "$deb/usr/local/bin/waitsec" "$(install_binary "$newer" "$triple")" \
	    "SHA256SUMS signed by the signify key"
	f=$(stat -c %i "$deb/usr/local/bin/waitsec")
	install_run "$deb" /bin/sh "$sig" "$url" --version "$version"
	install_installed "--version $version after $newer" "$deb/usr/local/bin/waitsec" "$work/tgz/$name-$triple/waitsec" \
	    "SHA-256 pinned in this install.sh"
	# Renamed over the old one, not written into it.
	[ "$(stat -c %i "$deb/usr/local/bin/waitsec")" != "$f" ] || die "install.sh wrote into the installed file"
	[ "$(ls -A "$deb/usr/local/bin")" = waitsec ] || die "install.sh left in /usr/local/bin: $(ls -A "$deb/usr/local/bin")"
	install_run "$deb" /bin/bash /bin "$url" --version "$version" --dir /opt/w
	install_installed "under bash, sha256sum alone, --dir /opt/w" "$deb/opt/w/waitsec" "$work/tgz/$name-$triple/waitsec" \
	    "SHA-256 pinned in this install.sh"
	install_run "$deb" /bin/sh /opt/gpgv:/bin "$url" --version "$newer" --dir /opt/w
	install_installed "gpgv alone, $newer" "$deb/opt/w/waitsec" "$(install_binary "$newer" "$triple")" \
	    "SHA256SUMS signed by the OpenPGP key $fpr"
	mkdir -p "$deb/home/nobody"
	chown 65534:65534 "$deb/home/nobody"
	install_status=0
	cp "$site/install.sh" "$deb/install.sh"
	chroot --userspec=65534:65534 "$deb" /bin/env -i PATH=/home/nobody/.local/bin:/bin HOME=/home/nobody \
	    /bin/sh /install.sh --url "$url" >"$work/install.out" 2>&1 || install_status=$?
	install_out=$(cat "$work/install.out")
	install_installed "as nobody, into ~/.local/bin on PATH" "$deb/home/nobody/.local/bin/waitsec" \
	    "$work/tgz/$name-$triple/waitsec" "SHA-256 pinned in this install.sh"
	rm -rf "$deb/home/nobody/.local" "$deb/install.sh"

	echo "install.sh and later releases, signed while a key is replaced and after:"
	install_run "$deb" /bin/sh /opt/gpgv:/bin "$url/rot" --version 99.1.0 --dir /opt/w
	install_installed "gpgv alone, 99.1.0, signed by the release's key and NEW" "$deb/opt/w/waitsec" \
	    "$(install_binary 99.1.0 "$triple")" "SHA256SUMS signed by the OpenPGP key $fpr"
	install_refused "gpgv alone, 99.2.0, signed by NEW alone" "$deb" /bin/sh /opt/gpgv:/bin "$url/rot" \
	    "signed by no key this install.sh holds (a key replaced since $version): take $url/rot/99.2.0/install.sh" \
	    --version 99.2.0 --dir /opt/w
	install_sh=$site/rot/99.2.0/install.sh install_run "$deb" /bin/sh /opt/gpgv:/bin "$url/rot" --dir /opt/w
	install_installed "and so, 99.2.0's own install.sh" "$deb/opt/w/waitsec" "$(install_binary 99.2.0 "$triple")" \
	    "SHA-256 pinned in this install.sh"
	install_run "$deb" /bin/sh /opt/signify:/bin "$url/rot" --version 99.2.0 --dir /opt/w
	install_installed "signify alone, 99.2.0" "$deb/opt/w/waitsec" "$(install_binary 99.2.0 "$triple")" \
	    "SHA256SUMS signed by the signify key"
	install_sh=$site/rot/99.1.0/install.sh install_run "$deb" /bin/sh /opt/gpgv:/bin "$url/rot" --version 99.2.0 --dir /opt/w
	install_installed "gpgv alone, 99.2.0 by 99.1.0's install.sh" "$deb/opt/w/waitsec" "$(install_binary 99.2.0 "$triple")" \
	    "SHA256SUMS signed by the OpenPGP key $new"
	install_refused "a site whose latest is older, 1.0.0" "$deb" /bin/sh "$sig" "$url/down" \
	    "names 1.0.0, older than $version, this install.sh's: give --version 1.0.0" --version latest
	install_run "$deb" /bin/sh "$sig" "$url/down" --version 1.0.0 --dir /opt/w
	install_installed "the same, --version 1.0.0" "$deb/opt/w/waitsec" "$(install_binary 1.0.0 "$triple")" \
	    "SHA256SUMS signed by the signify key"
	rm -rf "$deb/opt/w"

	install_faults
	mkdir "$work/install-arm"
	install_fake_machine "$deb" sparc64
	install_refused "an unknown machine, sparc64" "$deb" /bin/sh "$sig" "$url" "no waitsec for this machine: sparc64"
	# A foreign machine: uname -m says the foreign target's, and the kernel
	# runs none of its programs (there is no binfmt_misc here).  Its
	# tarball is taken, checked, and its binary refused as it does not run,
	# the installed one kept; that binary runs under its emulator.
	install_fake_machine "$deb" "$foreign_uname"
	install_refused "uname -m $foreign_uname on an x86_64 kernel" "$deb" /bin/sh "$sig" "$url" \
	    "the waitsec written into /usr/local/bin does not run: "
	grep -q "GET /$version/$name-$arm.tar.gz " "$work/serve-whole.log" || die "install.sh, $foreign_uname: took no $name-$arm.tar.gz"
	tar -xzf "$site/$version/$name-$arm.tar.gz" -C "$work/install-arm"
	cmp -s "$work/install-arm/$name-$arm/waitsec" "$work/tgz/$name-$arm/waitsec" || die "install check: $name-$arm"
	echo "  its tarball, $name-$arm.tar.gz: waitsec 1 took $(t_emulator=$foreign_emulator one_second "install.sh, $foreign_uname" "" \
	    "$work/install-arm/$name-$arm/waitsec") ms under $foreign_emulator"
	install_silent_end
	kill "${install_servers[@]}" 2>/dev/null || true
	install_servers=()
}
