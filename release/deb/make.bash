# release/deb/make.bash, sourced by release/dist: the Debian packages, each of one Linux binary as /usr/bin/waitsec.
# shellcheck shell=bash
# shellcheck disable=SC2030,SC2031 # each package is made in a subshell, whose variables stay there
# shellcheck disable=SC2154 # out, src, work, version and t_* are dist's and tools/targets.bash'

# The DEP-5 name of an SPDX term of the licence of a binary, and who holds
# the copyright of what it links under that term.
deb_licence() { # SPDX term
	case $1 in
	MIT) echo 'Expat' ;;
	'GPL-3.0-or-later WITH GCC-exception-3.1') echo 'GPL-3+ with GCC-exception-3.1 exception' ;;
	*) echo "dist: no DEP-5 name for $1" >&2; return 2 ;;
	esac
}
deb_holder() { # SPDX term
	case $1 in
	MIT) echo '2005-2020 Rich Felker, et al. (musl, linked statically)' ;;
	'GPL-3.0-or-later WITH GCC-exception-3.1') echo '1988-2022 Free Software Foundation, Inc. (libgcc, linked statically)' ;;
	esac
}

# OUT, the Debian package of the static BINARY for ARCH, with the manual,
# a changelog from SOURCE/CHANGELOG.md and a machine-readable copyright that
# names what the binary links, from LINKED (dist's listing); every time is
# SOURCE_DATE_EPOCH, every owner root.
deb_package() ( # out, version, arch, binary, source, linked
	out=$1 version=$2 arch=$3 bin=$4 src=$5 linked=$6
	: "${SOURCE_DATE_EPOCH:?}"
	maintainer=$(package_field Maintainer)
	# "musl 1.2.3-1 (MIT)", one line for each library linked in.
	statically=$(awk -F '\t' '{ printf " %s %s (%s)\n", $1, $2, $4 }' "$linked")
	# The binary's licence, as Debian names its terms; Expat's text is
	# LICENSE's, musl's notice the same.
	licences='' holders=() paragraphs=()
	while read -r term; do
		licences+="${licences:+ and }$(deb_licence "$term")"
		[ "$term" = MIT ] || paragraphs+=("$term=$(awk -F '\t' -v t="$term" '$4 == t { print $1; exit }' "$linked")")
	done < <(linked_licence "$linked" | sed 's/ AND /\n/g')
	while IFS=$'\t' read -r _ _ _ term _; do
		holders+=("$(deb_holder "$term")")
	done <"$linked"

	work=$(mktemp -d)
	trap 'rm -rf "$work"' EXIT
	deb=$work/root
	doc=$deb/usr/share/doc/waitsec
	install -D -m 755 "$bin" "$deb/usr/bin/waitsec"
	install -d -m 755 "$deb/usr/share/man/man1" "$doc" "$deb/usr/share/lintian/overrides"
	gzip -9n <"$src/doc/waitsec.1" >"$deb/usr/share/man/man1/waitsec.1.gz"

	bash "$src/release/lib/changelog" deb "$src/CHANGELOG.md" | gzip -9n >"$doc/changelog.gz"
	{
		cat <<-COPYRIGHT
		Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
		Upstream-Name: waitsec
		Upstream-Contact: $maintainer

		Files: *
		Copyright: 2026 The waitsec developers
		License: Expat

		Files: usr/bin/waitsec
		Copyright: 2026 The waitsec developers
		$(printf '           %s\n' "${holders[@]}")
		License: $licences
		Comment: The program is statically linked with:
		$statically

		License: Expat
		COPYRIGHT
		sed -n '/^Permission/,$p' "$src/LICENSE" | sed 's/^$/./; s/^/ /'
		for paragraph in "${paragraphs[@]}"; do
			printf '\nLicense: %s\n' "$(deb_licence "${paragraph%%=*}")"
			case ${paragraph%%=*} in
			GPL-3.0-or-later*)
				cat <<-GPL
				libgcc is free software; you can redistribute it and/or modify it under
				the terms of the GNU General Public License as published by the Free
				Software Foundation; either version 3, or (at your option) any later
				version, with the GCC Runtime Library Exception below.

				On Debian systems, the complete text of the GNU General Public License
				version 3 can be found in /usr/share/common-licenses/GPL-3.

				GPL
				# The exception as the GCC package that holds libgcc gives it.
				sed -n '/^GCC RUNTIME LIBRARY EXCEPTION$/,/^requirements of the license of GCC\.$/p' \
				    "/usr/share/doc/${paragraph#*=}/copyright"
				;;
			esac | sed 's/^$/./; s/^/ /'
		done
	} >"$doc/copyright"
	cat >"$deb/usr/share/lintian/overrides/waitsec" <<-OVERRIDES
	# A static PIE is an ELF file of type DYN with no interpreter, which lintian
	# takes for a shared library; it is the program, and it needs nothing.
	waitsec: shared-library-lacks-prerequisites [usr/bin/waitsec]
	OVERRIDES
	chmod 644 "$doc/changelog.gz" "$doc/copyright" "$deb/usr/share/lintian/overrides/waitsec"

	installed_kib=$(find "$deb/usr" -type f -printf '%s\n' |
	    awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }')
	mkdir -m 755 "$deb/DEBIAN"
	cat >"$deb/DEBIAN/control" <<-CONTROL
	Package: waitsec
	Version: $version
	Architecture: $arch
	Maintainer: $maintainer
	Installed-Size: $installed_kib
	Section: utils
	Priority: optional
	Description: $(package_field Summary)
	$(package_description deb)
	CONTROL
	(cd "$deb" && find usr -type f | sort | xargs md5sum) >"$deb/DEBIAN/md5sums"
	chmod 644 "$deb/DEBIAN/control" "$deb/DEBIAN/md5sums"
	find "$deb" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
	dpkg-deb --root-owner-group -Zxz --build "$deb" "$out" >/dev/null
)

make_deb() { # each .deb of each Linux binary: armhf's holds armel's
	local preset arch
	for preset in $(targets linux); do
		target "$preset"
		for arch in ${t_deb//,/ }; do
			deb_package "$out/waitsec_${version}_$arch.deb" "$version" "$arch" \
			    "$src/build/$preset/waitsec" "$src" "$work/linked-$preset"
		done
	done
}
