# release/repositories/make.bash, sourced by release/dist: the apt, dnf and pacman repositories that users add once, shared by every release of the site, signed with the OpenPGP release key when there is one.
# shellcheck shell=bash
# shellcheck disable=SC2154 # site, previous, url, out, src, name, version and t_* are dist's and tools/targets.bash'
# PREVIOUS is the site published before (or a folder with empty apt/, rpm/
# and arch/): every package of its repositories that release/publish/verify
# bore out with the trusted keys is kept beside the new ones, so that a
# client that has not yet read the new index still finds what the old one
# names, and a pinned version stays there.

# repositories_keep KIND PREFIX [by-hash]: what verify kept of PREVIOUS
# under PREFIX, copied into the new site; prints the keys that signed it.
repositories_keep() {
	[ -f "$signing_trust/kept" ] || return 0
	python3 "$src/release/publish/keep" "$signing_trust/kept" "$previous" "$site" "$@"
}

# The time of the release in the form that apt's Release file wants.
repositories_date() { LC_ALL=C date -u -d "@$SOURCE_DATE_EPOCH" '+%a, %d %b %Y %H:%M:%S UTC'; }

apt_repository() { # out, previous, debs...: OUT/apt, suite stable, component main
	local apt=$1/apt deb arch dir archs=() f
	shift 2
	rm -rf "$apt"
	mkdir -p "$apt/pool/main/w/waitsec"
	repositories_keep package apt/ >/dev/null
	cp "$@" "$apt/pool/main/w/waitsec/"
	for deb; do
		arch=$(dpkg-deb -f "$deb" Architecture)
		archs+=("$arch")
		dir=$apt/dists/stable/main/binary-$arch
		mkdir -p "$dir"
		(cd "$apt" && apt-ftparchive --arch "$arch" packages pool) >"$dir/Packages"
		gzip -9n <"$dir/Packages" >"$dir/Packages.gz"
	done
	(cd "$apt" && apt-ftparchive \
	    -o APT::FTPArchive::Release::Origin=waitsec \
	    -o APT::FTPArchive::Release::Label=waitsec \
	    -o APT::FTPArchive::Release::Suite=stable \
	    -o APT::FTPArchive::Release::Codename=stable \
	    -o APT::FTPArchive::Release::Components=main \
	    -o "APT::FTPArchive::Release::Architectures=${archs[*]}" \
	    -o "APT::FTPArchive::Release::Date=$(repositories_date)" \
	    -o APT::FTPArchive::Release::Acquire-By-Hash=yes \
	    -o APT::FTPArchive::Release::MD5=false -o APT::FTPArchive::Release::SHA1=false \
	    -o APT::FTPArchive::Release::SHA512=false \
	    release dists/stable) >"$apt/Release"
	mv "$apt/Release" "$apt/dists/stable/Release"
	# By hash, the indexes that this Release names and those that the one
	# before named, for a client that read it just before.
	for f in "$apt"/dists/stable/main/binary-*/Packages*; do
		mkdir -p "${f%/*}/by-hash/SHA256"
		cp "$f" "${f%/*}/by-hash/SHA256/$(sha256sum "$f" | cut -c 1-64)"
	done
	repositories_keep index apt/dists/ by-hash >/dev/null
	if gpg_signing; then
		gpg_clearsign "$apt/dists/stable/Release" "$apt/dists/stable/InRelease"
		gpg_sign armor "$apt/dists/stable/Release" "$apt/dists/stable/Release.gpg"
		gpg_public binary "$apt/waitsec-archive-keyring.gpg"
	fi
}

rpm_repository() { # out, previous, url or nothing, rpms (signed already where they can be): OUT/rpm, and with a URL its waitsec.repo
	local rpm=$1/rpm url=$3 signers
	shift 3
	rm -rf "$rpm"
	mkdir -p "$rpm"
	signers=$(repositories_keep package rpm/)
	cp -p "$@" "$rpm/"
	touch -d "@$SOURCE_DATE_EPOCH" "$rpm"/*.rpm
	createrepo_c --quiet --no-database --general-compress-type gz \
	    --revision "$SOURCE_DATE_EPOCH" --set-timestamp-to-revision "$rpm" >/dev/null
	# The metadata that the repomd.xml before named stays until the next
	# release, for a client that read it just before.
	repositories_keep index rpm/repodata/ >/dev/null
	if gpg_signing; then
		gpg_sign armor "$rpm/repodata/repomd.xml" "$rpm/repodata/repomd.xml.asc"
		# With every key that signed a package kept here.
		# shellcheck disable=SC2086 # fingerprints, one a line
		gpg_public armor "$rpm/RPM-GPG-KEY-waitsec" $signers
	fi
	[ -n "$url" ] || return 0
	cat >"$rpm/waitsec.repo" <<REPO
[waitsec]
name=waitsec
baseurl=$url/rpm
enabled=1
gpgcheck=1
repo_gpgcheck=1
gpgkey=$url/rpm/RPM-GPG-KEY-waitsec
metadata_expire=6h
REPO
}

# OUT/arch/ARCH: the package by makepkg, and its repository, whose database
# names only the highest version by vercmp, whatever the order of the
# releases (pacman's hold one version of a package); signed by the oldest
# key alone, as pacman refuses a file with any signature it does not trust.
# makepkg refuses to run as root, and writes the paths it builds in into
# the package: so it runs as a user that is not root inside a private mount
# namespace where the build folder is always /mnt.
pacman_package() { # out, previous, version, arch, binary, source
	local out=$1/arch/$4 version=$3 arch=$4 bin=$5 src=$6 build f
	local licences=() readmes=() sums=() signers
	build=$(mktemp -d)
	install -m 755 "$bin" "$build/waitsec"
	gzip -9n <"$src/doc/waitsec.1" >"$build/waitsec.1.gz"
	mapfile -t licences < <(release_documents licences)
	while read -r f; do
		[[ " ${licences[*]} " == *" $f "* ]] || readmes+=("$f")
	done < <(release_documents)
	for f in "${licences[@]}" "${readmes[@]}"; do
		cp "$src/$f" "$build/"
	done
	for f in waitsec waitsec.1.gz "${licences[@]}" "${readmes[@]}"; do
		sums+=("$(sha256sum "$build/$f" | cut -d ' ' -f 1)")
	done
	cat >"$build/PKGBUILD" <<PKGBUILD
pkgname=waitsec
pkgver=$version
pkgrel=1
pkgdesc='$(package_field Summary)'
arch=($arch)
license=('$(linked_licence "$work/linked-$preset")')
options=(!strip !debug !zipman)
source=(waitsec waitsec.1.gz ${licences[*]} ${readmes[*]})
sha256sums=(${sums[*]})

package() {
	install -D -m 755 waitsec "\$pkgdir/usr/bin/waitsec"
	install -D -m 644 waitsec.1.gz "\$pkgdir/usr/share/man/man1/waitsec.1.gz"
	install -D -m 644 -t "\$pkgdir/usr/share/licenses/waitsec" ${licences[*]}
	install -D -m 644 -t "\$pkgdir/usr/share/doc/waitsec" ${readmes[*]}
}
PKGBUILD
	cat >"$build/makepkg.conf" <<CONF
CARCH=$arch
CHOST=$arch-unknown-linux-gnu
BUILDENV=(!distcc !color !ccache !check !sign)
OPTIONS=(!strip !docs !libtool !staticlibs emptydirs !zipman !purge !debug !lto)
INTEGRITY_CHECK=(sha256)
PKGEXT='.pkg.tar.zst'
SRCEXT='.src.tar.gz'
COMPRESSZST=(zstd -c -z -q -19 -T1 -)
PACKAGER='$(package_field Maintainer)'
CONF
	# shellcheck disable=SC2016 # for the shell inside
	if ! unshare --user --map-root-user --mount -- sh -c '
	    mount --bind "$1" /mnt && cd /mnt &&
	    exec unshare --user --map-user=1000 --map-group=1000 -- env -i PATH="$PATH" \
	        HOME=/mnt LC_ALL=C TZ=UTC SOURCE_DATE_EPOCH="$2" MAKEPKG_CONF=/mnt/makepkg.conf \
	        BUILDDIR=/mnt/build PKGDEST=/mnt/out SRCDEST=/mnt SRCPKGDEST=/mnt/out \
	        makepkg --nodeps --noconfirm' - "$build" "$SOURCE_DATE_EPOCH" \
	    >"$build/makepkg.log" 2>&1; then
		cat "$build/makepkg.log" >&2
		echo "dist: makepkg failed for $arch" >&2
		rm -rf "$build"
		return 2
	fi
	rm -rf "$out"
	mkdir -p "$out"
	signers=$(repositories_keep package "arch/$arch/")
	repositories_keep signature "arch/$arch/" >/dev/null
	f=waitsec-$version-1-$arch.pkg.tar.zst
	if [ -f "$out/$f" ] && ! cmp -s "$build/out/$f" "$out/$f"; then
		echo "dist: $version is published already, with other bytes: arch/$arch/$f" >&2
		rm -rf "$build"
		return 2
	fi
	cp "$build/out/$f" "$out/"
	rm -rf "$build"
	if gpg_signing; then
		gpg_sign binary "$out/$f" "$out/$f.sig" first
		# shellcheck disable=SC2086 # fingerprints, one a line
		gpg_public armor "$out/waitsec.asc" $signers
	fi
	# A hotfix of an older line is kept, but the database names the highest.
	local p v
	for p in "$out"/waitsec-*-"$arch".pkg.tar.zst; do
		v=${p##*/waitsec-} && v=${v%-"$arch".pkg.tar.zst}
		[ "$(vercmp "$v" "$version-1")" -le 0 ] || { version=${v%-*} f=${p##*/}; }
	done
	# repo-add writes the database with the times and owners of the
	# machine; it is packed again with the release's.
	(cd "$out" && repo-add -q waitsec.db.tar.gz "$f" >/dev/null 2>&1) ||
	    { echo "dist: repo-add failed for $arch" >&2; return 2; }
	for f in db files; do
		local tree=$out/$f.tree
		mkdir "$tree"
		tar -xzf "$out/waitsec.$f.tar.gz" -C "$tree"
		find "$tree" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
		(cd "$tree" && find . -mindepth 1 -printf '%P\n' | sort |
		    tar --no-recursion --format=gnu --owner=0 --group=0 --numeric-owner \
		        --mode=u+rwX,go+rX,go-w -cf - -T -) | gzip -9n >"$out/waitsec.$f.tar.gz"
		rm -rf "$tree" "$out/waitsec.$f.tar.gz.old"
		ln -sfn "waitsec.$f.tar.gz" "$out/waitsec.$f"
		if gpg_signing; then
			gpg_sign binary "$out/waitsec.$f.tar.gz" "$out/waitsec.$f.tar.gz.sig" first
			ln -sfn "waitsec.$f.tar.gz.sig" "$out/waitsec.$f.sig"
		fi
	done
}

make_repositories() { # apt/, rpm/ and arch/ARCH/ of the site, with the new version's packages
	local preset
	for preset in $(targets linux); do
		target "$preset"
		[ -z "$t_pacman" ] || pacman_package "$site" "$previous" "$version" "$t_pacman" "$src/build/$preset/waitsec" "$src"
	done
	apt_repository "$site" "$previous" "$out/waitsec_${version}"_*.deb
	rpm_repository "$site" "$previous" "$url" "$out/$name"-1.*.rpm
}
