# release/rpm/check.bash, sourced by release/check-dist: the .rpms, each installed into a root of its own.
#   check_rpm
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, name, version and t_* are the driver's

# shellcheck source=release/lib/linked.bash
. "$root/release/lib/linked.bash"

# Each .rpm: rpmlint-clean with the project's settings; its License names
# waitsec's licence and those of what its binary links; installed into an
# empty root, where it holds the tarball's binary, which runs (natively or
# emulated), verifies, and is removed without a trace.
# rpmlint checks each signature against the keys of an rpm database of its
# own, where the release key is imported.
check_rpm() {
	local rpms preset rpm r ms files f report licence
	rpms=("$dist/$name"-1.*.rpm)
	mkdir -p "$work/rpmlint/db"
	printf '%%_dbpath %s\n' "$work/rpmlint/db" >"$work/rpmlint/.rpmmacros"
	HOME=$work/rpmlint rpm --import "$site/rpm/RPM-GPG-KEY-waitsec"
	report=$(HOME=$work/rpmlint rpmlint -c "$root/release/rpm/rpmlint.toml" "${rpms[@]}" 2>&1) || die "rpmlint: $report"
	grep -q ' 0 errors, 0 warnings' <<<"$report" || die "rpmlint: $report"
	echo "rpmlint: ${#rpms[@]} packages, each signed by the release key, 0 errors, 0 warnings"
	for preset in $(targets linux); do
		target "$preset"
		rpm=$dist/$name-1.$t_rpm.rpm
		[ "$(rpm -qp --qf '%{ARCH}' "$rpm" 2>/dev/null)" = "$t_rpm" ] || die "${rpm##*/}: not $t_rpm"
		licence=$(rpm -qp --qf '%{LICENSE}' "$rpm" 2>/dev/null)
		linked_licence_check "${rpm##*/}" "$licence" "$rpm.cdx.json"
		r=$work/rpm-$preset
		mkdir "$r"
		rpm --root "$r" --initdb 2>/dev/null
		rpm --root "$r" -i --nodeps --ignorearch "$rpm" 2>"$work/rpm.err" ||
		    die "rpm -i ${rpm##*/}: $(cat "$work/rpm.err")"
		cmp "$r/usr/bin/waitsec" "$work/tgz/$name-$t_triple/waitsec"
		ms=$(one_second "${rpm##*/}" "${t_qemu_cpu%%,*}" "$r/usr/bin/waitsec")
		rpm --root "$r" -V waitsec 2>/dev/null || die "rpm -V waitsec: $(rpm --root "$r" -V waitsec 2>&1)"
		files=$(rpm --root "$r" -ql waitsec 2>/dev/null)
		rpm --root "$r" -e waitsec 2>/dev/null
		for f in $files; do
			[ ! -e "$r$f" ] || die "left behind by rpm -e: $f"
		done
		echo "${rpm##*/}: License $licence; installed into an empty root, the tarball's binary, waitsec 1 took $ms ms${t_emulator:+ under $t_emulator}, rpm -V clean, removed cleanly"
	done
}
