# release/repositories/check.bash, sourced by release/check-dist and release/check-rotation: the apt, dnf and pacman repositories as their users add them, over HTTP from 127.0.0.1, each client in a root of its own, and what each client must refuse.
# shellcheck shell=bash
# shellcheck disable=SC2154 # work, name and t_* are check-dist's and tools/targets.bash'
# shellcheck source=release/repositories/upgrade.bash
. "${BASH_SOURCE[0]%/*}/upgrade.bash"
# shellcheck source=release/lib/linked.bash
. "${BASH_SOURCE[0]%/*}/../lib/linked.bash"

# A copy of a repository of DIST, to spoil, served beside it as NAME.
spoiled() { # dist, repository, name: prints the copy's path
	local copy=${1%/*}/$3
	rm -rf "$copy"
	mkdir -p "$copy"
	cp -a "$1/$2" "$copy/"
	echo "$copy"
}

# An empty root for apt and dpkg, for a machine of Debian architecture
# ARCH, with the project's source added as release/repositories/README.md says.
apt_root() { # root, arch, url
	local r=$1
	mkdir -p "$r"/etc/apt/{apt.conf.d,preferences.d,sources.list.d,trusted.gpg.d,keyrings} \
	    "$r"/var/lib/apt/lists/partial "$r"/var/cache/apt/archives/partial \
	    "$r"/var/lib/dpkg/{info,updates} "$r"/var/log
	: >"$r/var/lib/dpkg/status"
	[ "$2" = "$(dpkg --print-architecture)" ] || dpkg --root="$r" --add-architecture "$2"
	cat >"$r/apt.conf" <<CONF
Dir "$r/";
Dir::State::status "$r/var/lib/dpkg/status";
APT::Architecture "$2";
APT::Architectures { "$2"; };
Acquire::http::Proxy "false";
Acquire::Languages "none";
APT::Sandbox::User "root";
DPkg::Options { "--root=$r"; "--log=$r/var/log/dpkg.log"; };
CONF
	curl -fsS -o "$r/etc/apt/keyrings/waitsec-archive-keyring.gpg" "$3/apt/waitsec-archive-keyring.gpg"
	echo "deb [signed-by=$r/etc/apt/keyrings/waitsec-archive-keyring.gpg] $3/apt stable main" \
	    >"$r/etc/apt/sources.list.d/waitsec.list"
}
apt_in() { APT_CONFIG=$1/apt.conf apt-get -q -y "${@:2}"; }
# The fingerprints of every key in FILE.
keys_of() { # file
	gpg --show-keys --with-colons "$1" 2>/dev/null |
	    awk -F: '$1 == "pub" { k = 1 } $1 == "fpr" && k { print $10; k = 0 }' | paste -s -d ' '
}

# An empty root for dnf, with the .repo file release/repositories/README.md has the user fetch.
dnf_root() { # root, repo URL
	mkdir -p "$1/etc/yum.repos.d"
	curl -fsS -o "$1/etc/yum.repos.d/waitsec.repo" "$2"
	printf '[main]\ngpgcheck=1\nproxy=\n' >"$1/dnf.conf"
}
# With dnf_later set (25h, say), as dnf would run that much later.
dnf_in() { # root, arch, dnf arguments...
	${dnf_later:+faketime -f "+$dnf_later"} dnf -y --installroot="$1" --config="$1/dnf.conf" --setopt=reposdir="$1/etc/yum.repos.d" \
	    --releasever=1 --forcearch="$2" "${@:3}"
}

# An empty root for pacman, its keyring made and the project's key added
# and signed locally, as release/repositories/README.md says.
pacman_root() { # root, arch, server, key URL, fingerprint
	local r=$1
	mkdir -p "$r/root" "$r/db" "$r/cache" "$r/hooks"
	install -d -m 700 "$r/gnupg"
	cat >"$r/pacman.conf" <<CONF
[options]
RootDir = $r/root
DBPath = $r/db
CacheDir = $r/cache
LogFile = $r/pacman.log
GPGDir = $r/gnupg
HookDir = $r/hooks
Architecture = $2
SigLevel = Required DatabaseRequired

[waitsec]
Server = $3
CONF
	curl -fsS -o "$r/waitsec.asc" "$4"
	[ "$(fingerprint_of "$r/waitsec.asc")" = "$5" ] || die "$4: not the release key"
	# pacman looks an unknown signer up remotely: here only on loopback, where
	# nothing answers, and never by the key's e-mail domain.
	{
		pacman-key --config "$r/pacman.conf" --gpgdir "$r/gnupg" --init &&
		    sed -i '/^keyserver/d; /^auto-key-locate/d' "$r/gnupg/gpg.conf" &&
		    printf '%s\n' 'keyserver hkp://127.0.0.1:9' 'auto-key-locate local' >>"$r/gnupg/gpg.conf" &&
		    pacman-key --config "$r/pacman.conf" --gpgdir "$r/gnupg" --add "$r/waitsec.asc" &&
		    pacman-key --config "$r/pacman.conf" --gpgdir "$r/gnupg" --lsign-key "$5"
	} >"$r/keyring.log" 2>&1 || die "pacman-key: $(cat "$r/keyring.log")"
	gpgconf --homedir "$r/gnupg" --kill all 2>/dev/null || true
}
pacman_in() { pacman --config "$1/pacman.conf" --noconfirm "${@:2}"; }

# The driver's site is served at its url, and the folders beside the site
# beside url; keys holds the GnuPG homes release (which signed the site)
# and other, a key that no client trusts.
check_repositories() {
	local dist=$site base=${url%/*} preset arch r copy ms f licence
	# apt: each Debian architecture, in a root of its own.
	# Each key file from the trusted keys alone, whatever the site before held.
	for f in "$dist/apt/waitsec-archive-keyring.gpg" "$dist/rpm/RPM-GPG-KEY-waitsec" "$dist"/arch/*/waitsec.asc; do
		[ "$(keys_of "$f")" = "$fpr" ] || die "${f#"$dist/"}: holds $(keys_of "$f"), not the release key alone"
	done
	grep -q -x 'Acquire-By-Hash: yes' "$dist/apt/dists/stable/Release" || die "apt: the Release offers no by-hash"
	for preset in $(targets linux); do
		target "$preset"
		for arch in ${t_deb//,/ }; do
			r=$work/apt-$arch
			apt_root "$r" "$arch" "$url"
			apt_in "$r" update >"$r/update.log" 2>&1 || die "apt-get update ($arch): $(cat "$r/update.log")"
			grep -q -E '^(W|E):' "$r/update.log" && die "apt-get update ($arch): $(cat "$r/update.log")"
			grep -q "\"GET /[^ ]*/apt/dists/stable/main/binary-$arch/by-hash/SHA256/[0-9a-f]* HTTP/[0-9.]*\" 200 " "$work/http.log" ||
			    die "apt-get update ($arch): not by hash"
			apt_in "$r" install waitsec >"$r/install.log" 2>&1 ||
			    die "apt-get install waitsec ($arch): $(cat "$r/install.log")"
			cmp "$r/usr/bin/waitsec" "$work/tgz/$name-$t_triple/waitsec"
			ms=$(one_second "apt, $arch" "${t_qemu_cpu%%,*}" "$r/usr/bin/waitsec")
			echo "apt ($arch): apt-get update by hash, InRelease verified with Signed-By; $(grep -m 1 '^Setting up' "$r/install.log"); waitsec 1 took $ms ms${t_emulator:+ under $t_emulator}"
		done
	done
	r=$work/apt-refusals
	copy=$(spoiled "$dist" apt apt-tampered-packages)
	f=$copy/apt/dists/stable/main/binary-amd64
	sed -i 's/^Priority: optional$/Priority: required/' "$f/Packages"
	gzip -9n <"$f/Packages" >"$f/Packages.gz"
	# Where apt fetches them, by hash, too.
	for f in "$f"/by-hash/SHA256/*; do
		if gzip -t "$f" 2>/dev/null; then cp "${f%/by-hash/*}/Packages.gz" "$f"; else cp "${f%/by-hash/*}/Packages" "$f"; fi
	done
	apt_root "$r-1" amd64 "$base/apt-tampered-packages"
	refused "apt, a tampered Packages" 'Hash Sum mismatch|unexpected size' apt_in "$r-1" update
	refused "apt, then installing from it" 'Unable to locate package' apt_in "$r-1" install waitsec
	copy=$(spoiled "$dist" apt apt-other-key)
	keys_gpg "$keys/other" --clearsign -o - "$copy/apt/dists/stable/Release" >"$copy/apt/dists/stable/InRelease"
	keys_gpg "$keys/other" --armor --detach-sign -o - "$copy/apt/dists/stable/Release" >"$copy/apt/dists/stable/Release.gpg"
	apt_root "$r-2" amd64 "$base/apt-other-key"
	refused "apt, a Release signed by another key" 'NO_PUBKEY|not signed' apt_in "$r-2" update
	echo "apt: packages themselves carry no signature that apt checks; the signed index covers them"

	# dnf: natively and for a foreign architecture; then rpm -K on every
	# package with the key that dnf imported.
	grep -q -x "baseurl=$url/rpm" "$dist/rpm/waitsec.repo" || die "waitsec.repo: $(cat "$dist/rpm/waitsec.repo")"
	for preset in "$(host_target)" "$(release_channel foreign)"; do
		target "$preset"
		r=$work/dnf-$t_rpm
		dnf_root "$r" "$url/rpm/waitsec.repo"
		dnf_in "$r" "$t_rpm" install waitsec >"$r/install.log" 2>&1 ||
		    die "dnf install waitsec ($t_rpm): $(cat "$r/install.log")"
		cmp "$r/usr/bin/waitsec" "$work/tgz/$name-$t_triple/waitsec"
		ms=$(one_second "dnf, $t_rpm" "${t_qemu_cpu%%,*}" "$r/usr/bin/waitsec")
		echo "dnf ($t_rpm): repomd.xml and the package verified, $(rpm --root "$r" -q waitsec) installed; waitsec 1 took $ms ms${t_emulator:+ under $t_emulator}"
	done
	for f in "$dist"/rpm/*.rpm; do
		rpm --root "$r" -K "$f" | grep -q ': digests signatures OK$' ||
		    die "rpm -K: $(rpm --root "$r" -K "$f" 2>&1)"
		v=${f##*/waitsec-} && v=${v%-1.*.rpm}
		cmp "$f" "$dist/$v/${f##*/}"
	done
	echo "rpm -K: $(find "$dist/rpm" -name '*.rpm' | wc -l) packages, digests signatures OK, each the same file as in its version's folder"
	copy=$(spoiled "$dist" rpm rpm-tampered-repomd)
	sed -i 's|<revision>|<revision>1|' "$copy/rpm/repodata/repomd.xml"
	dnf_root "$r-tampered" "$url/rpm/waitsec.repo"
	sed -i "s|$url/rpm|$base/rpm-tampered-repomd/rpm|" "$r-tampered/etc/yum.repos.d/waitsec.repo"
	refused "dnf, a tampered repomd.xml" 'GPG signature verification error|Bad GPG signature|signature' \
	    dnf_in "$r-tampered" x86_64 install waitsec
	copy=$(spoiled "$dist" rpm rpm-other-key)
	keys_gpg "$keys/other" --armor --detach-sign -o - "$copy/rpm/repodata/repomd.xml" >"$copy/rpm/repodata/repomd.xml.asc"
	dnf_root "$r-other" "$url/rpm/waitsec.repo"
	sed -i "s|$url/rpm|$base/rpm-other-key/rpm|" "$r-other/etc/yum.repos.d/waitsec.repo"
	refused "dnf, a repomd.xml signed by another key" 'GPG signature verification error|signature' \
	    dnf_in "$r-other" x86_64 install waitsec
	copy=$(spoiled "$dist" rpm rpm-unsigned-package)
	rpmsign --delsign "$copy"/rpm/*.rpm >/dev/null
	createrepo_c --quiet --no-database "$copy/rpm" >/dev/null
	keys_gpg "$keys/release" --armor --detach-sign -o - "$copy/rpm/repodata/repomd.xml" >"$copy/rpm/repodata/repomd.xml.asc"
	dnf_root "$r-unsigned" "$url/rpm/waitsec.repo"
	sed -i "s|$url/rpm|$base/rpm-unsigned-package/rpm|" "$r-unsigned/etc/yum.repos.d/waitsec.repo"
	refused "dnf, an unsigned package in a signed repository" 'not signed|GPG check FAILED' \
	    dnf_in "$r-unsigned" x86_64 install waitsec

	# pacman: each Arch architecture.
	for preset in $(targets linux); do
		target "$preset"
		[ -n "$t_pacman" ] || continue
		r=$work/pacman-$t_pacman
		# shellcheck disable=SC2016 # pacman's own $arch
		pacman_root "$r" "$t_pacman" "$url/arch/\$arch" "$url/arch/$t_pacman/waitsec.asc" "$fpr"
		pacman_in "$r" -Sy waitsec >"$r/install.log" 2>&1 ||
		    die "pacman -Sy waitsec ($t_pacman): $(cat "$r/install.log")"
		cmp "$r/root/usr/bin/waitsec" "$work/tgz/$name-$t_triple/waitsec"
		for f in man/man1/waitsec.1.gz licenses/waitsec/LICENSE; do
			[ -f "$r/root/usr/share/$f" ] || die "pacman ($t_pacman): no /usr/share/$f"
		done
		licence=$(pacman_in "$r" -Qi waitsec | sed -n 's/^Licenses *: //p')
		linked_licence_check "pacman ($t_pacman)" "$licence" "$dist/$version/$name-$t_triple.tar.gz.cdx.json"
		ms=$(one_second "pacman, $t_pacman" "${t_qemu_cpu%%,*}" "$r/root/usr/bin/waitsec")
		echo "pacman ($t_pacman): waitsec.db and the package verified, $(pacman_in "$r" -Q waitsec) installed with its manual and licence, licensed $licence; waitsec 1 took $ms ms${t_emulator:+ under $t_emulator}"
	done
	local arch=x86_64 db
	r=$work/pacman-refusals
	copy=$(spoiled "$dist" arch arch-tampered-db)
	db=$copy/arch/$arch/waitsec.db.tar.gz
	mkdir "$r-db"
	tar -xzf "$db" -C "$r-db"
	sed -i '/^%DESC%$/{n;s/$/!/}' "$r-db"/*/desc
	(cd "$r-db" && tar -czf "$db" -- *)
	pacman_root "$r-1" "$arch" "$base/arch-tampered-db/arch/\$arch" "$url/arch/$arch/waitsec.asc" "$fpr"
	refused "pacman, a tampered waitsec.db" 'signature .* is invalid|invalid or corrupted database' pacman_in "$r-1" -Sy waitsec
	copy=$(spoiled "$dist" arch arch-other-key)
	for f in "$copy/arch/$arch/waitsec.db.tar.gz" "$copy/arch/$arch/waitsec-"*.pkg.tar.zst; do
		keys_gpg "$keys/other" --detach-sign -o - "$f" >"$f.sig"
	done
	pacman_root "$r-2" "$arch" "$base/arch-other-key/arch/\$arch" "$url/arch/$arch/waitsec.asc" "$fpr"
	refused "pacman, a waitsec.db signed by another key" 'signature .* is unknown trust|invalid or corrupted database|key .* could not be looked up' \
	    pacman_in "$r-2" -Sy waitsec
	copy=$(spoiled "$dist" arch arch-unsigned-package)
	(
		cd "$copy/arch/$arch" || exit
		rm -f waitsec-*.sig waitsec.db* waitsec.files*
		repo-add -q waitsec.db.tar.gz waitsec-*.pkg.tar.zst >/dev/null 2>&1
		keys_gpg "$keys/release" --detach-sign -o waitsec.db.sig waitsec.db.tar.gz
	)
	pacman_root "$r-3" "$arch" "$base/arch-unsigned-package/arch/\$arch" "$url/arch/$arch/waitsec.asc" "$fpr"
	refused "pacman, an unsigned package in a signed repository" "missing required signature|retrieving file '[^']*\\.sig'" \
	    pacman_in "$r-3" -Sy waitsec

	# Over an earlier release, where this run made one.
	[ -z "${older:-}" ] || check_upgrade
	stop_agents "$work" || die "gpg-agents left running"
	echo "gpg-agents: each one that gpg, dnf and pacman started here has ended; none runs with a home under $work"
}
