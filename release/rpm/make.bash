# release/rpm/make.bash, sourced by release/dist: the RPM packages, each of one Linux binary as /usr/bin/waitsec, signed where a key is given.
# shellcheck shell=bash
# shellcheck disable=SC2030,SC2031 # each package is made in a subshell, whose variables stay there
# shellcheck disable=SC2154 # out, src, work, name, version and t_* are dist's and tools/targets.bash'

# OUT, the RPM package of the static BINARY for the RPM architecture ARCH,
# byte for byte, with the gzipped manual, README, changelog, licence and
# notices; every time is SOURCE_DATE_EPOCH, every owner root, the build
# host a fixed name; its License LICENCE, that of what it holds.
rpm_package() ( # out, version, arch, binary, source, licence
	out=$1 version=$2 arch=$3 bin=$4 src=$5 licence=$6
	: "${SOURCE_DATE_EPOCH:?}"

	work=$(mktemp -d)
	trap 'rm -rf "$work"' EXIT
	mkdir -p "$work/files"
	install -m 755 "$bin" "$work/files/waitsec"
	gzip -9n <"$src/doc/waitsec.1" >"$work/files/waitsec.1.gz"
	# The shipped documents: the licences, and the others.
	mapfile -t licences < <(release_documents licences)
	readmes=()
	while read -r f; do
		[[ " ${licences[*]} " == *" $f "* ]] || readmes+=("$f")
	done < <(release_documents)
	for f in "${readmes[@]}" "${licences[@]}"; do
		install -m 644 "$src/$f" "$work/files/"
	done
	find "$work/files" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

	cat >"$work/waitsec.spec" <<SPEC
Name: waitsec
Version: $version
Release: 1
Summary: $(package_field Summary)
License: $licence
Group: Applications/System
Packager: $(package_field Maintainer)
# A static binary: it needs nothing, and rpm's scan of it would ask for glibc.
AutoReqProv: no

%description
$(package_description rpm)

%install
install -D -p -m 755 "$work/files/waitsec" "%{buildroot}%{_bindir}/waitsec"
install -D -p -m 644 "$work/files/waitsec.1.gz" "%{buildroot}%{_mandir}/man1/waitsec.1.gz"
install -d "%{buildroot}%{_docdir}/waitsec" "%{buildroot}%{_licensedir}/waitsec"
for f in ${readmes[*]}; do
	install -p -m 644 "$work/files/\$f" "%{buildroot}%{_docdir}/waitsec/"
done
for f in ${licences[*]}; do
	install -p -m 644 "$work/files/\$f" "%{buildroot}%{_licensedir}/waitsec/"
done

%changelog
$(bash "$src/release/lib/changelog" rpm "$src/CHANGELOG.md")

%files
%defattr(-,root,root,-)
%{_bindir}/waitsec
%{_mandir}/man1/waitsec.1.gz
%dir %{_docdir}/waitsec
$(printf '%%{_docdir}/waitsec/%s\n' "${readmes[@]}")
%dir %{_licensedir}/waitsec
$(printf '%%license %%{_licensedir}/waitsec/%s\n' "${licences[@]}")
SPEC

	# The binary goes in as it is: no strip, no compression of the manual, no
	# debug package; times and host fixed.
	# rpmbuild runs its scripts by a path that it does not quote.
	scripts=$work/tmp
	[[ $scripts != *[[:space:]]* ]] || scripts=/tmp
	rpmbuild -bb --quiet --target "$arch-linux" \
	    --define "_topdir $work/top" \
	    --define "_tmppath $scripts" \
	    --define "_dbpath $work/db" \
	    --define "__os_install_post %{nil}" \
	    --define "debug_package %{nil}" \
	    --define "_build_id_links none" \
	    --define "_buildhost reproducible" \
	    --define "use_source_date_epoch_as_buildtime 1" \
	    --define "clamp_mtime_to_source_date_epoch 1" \
	    --define "_binary_payload w9.xzdio" \
	    --define "_rpmfilename %%{NAME}.rpm" \
	    "$work/waitsec.spec" >/dev/null
	install -m 644 "$work/top/RPMS/waitsec.rpm" "$out"
)

make_rpm() { # each .rpm, signed as soon as it is made
	local preset
	for preset in $(targets linux); do
		target "$preset"
		rpm_package "$out/$name-1.$t_rpm.rpm" "$version" "$t_rpm" "$src/build/$preset/waitsec" "$src" \
		    "$(linked_licence "$work/linked-$preset")"
		! gpg_signing || rpm_sign "$out/$name-1.$t_rpm.rpm"
	done
}
