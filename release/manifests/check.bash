# release/manifests/check.bash, sourced by release/check-dist: winget's and Scoop's manifests, and two planted faults.
#   check_manifests
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, name, version and t_* are the driver's

# winget's and Scoop's manifests, as their clients take them, and two
# planted faults that they must refuse: a wrong hash, an unknown
# architecture, a portable command that its zip lacks, and a zip that is
# no longer a portable installer.
check_manifests() {
	local fault
	manifests() { # dist folder: release/manifests/check on its manifests
		"$root/release/manifests/check" "$root/release/manifests/schemas" "$1/SHA256SUMS" \
		    "$1/winget/manifests/w/waitsec/waitsec/$version" "$1/scoop/waitsec.json"
	}
	manifests "$dist" || die "the manifests do not hold"
	for fault in hash architecture nested portable; do
		rm -rf "${www:?}/$fault"
		cp -a "$dist" "$www/$fault"
		case $fault in
		# The SHA-256 of nothing.
		hash) sed -i '0,/"hash": "[0-9a-f]\{64\}"/s//"hash": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"/' \
		    "$www/$fault/scoop/waitsec.json" ;;
		architecture) sed -i 's/^- Architecture: x64$/- Architecture: x128/' \
		    "$www/$fault/winget/manifests/w/waitsec/waitsec/$version/waitsec.waitsec.installer.yaml" ;;
		nested) sed -i '0,/waitsec\.exe$/s//waitsec2.exe/' \
		    "$www/$fault/winget/manifests/w/waitsec/waitsec/$version/waitsec.waitsec.installer.yaml" ;;
		portable) sed -i '0,/NestedInstallerType: portable/s//NestedInstallerType: exe/' \
		    "$www/$fault/winget/manifests/w/waitsec/waitsec/$version/waitsec.waitsec.installer.yaml" ;;
		esac
		if manifests "$www/$fault" >/dev/null 2>"$work/fault.err"; then
			die "manifests: a planted wrong $fault passes"
		fi
		echo "  refused, a planted wrong $fault: $(cat "$work/fault.err")"
	done
}
