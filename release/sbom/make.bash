# release/sbom/make.bash, sourced by release/dist: the CycloneDX SBOM beside each release file, naming what its binaries link.
# shellcheck shell=bash
# shellcheck disable=SC2154 # out, src, work, name, version and t_* are dist's and tools/targets.bash'

make_sbom() { # FILE.cdx.json for the tarballs, packages, zips, MSIs, the source and the image
	local preset arch linux=() files=()
	sbom() { files+=(-- "$@"); } # release file, listings of what it links
	for preset in $(targets linux); do
		target "$preset"
		sbom "$out/$name-$t_triple.tar.gz" "$work/linked-$preset"
		sbom "$out/$name-1.$t_rpm.rpm" "$work/linked-$preset"
		for arch in ${t_deb//,/ }; do
			sbom "$out/waitsec_${version}_$arch.deb" "$work/linked-$preset"
		done
		[ -z "$t_oci" ] || linux+=("$work/linked-$preset")
	done
	for preset in $(targets windows); do
		sbom "$out/$name-$preset.zip" "$work/linked-$preset"
		sbom "$out/$name-$preset.msi" "$work/linked-$preset"
	done
	sbom "$out/$name.tar.gz"
	sbom "$out/$name-oci.tar" "${linux[@]}"
	# One run for them all: a Python start costs more than an SBOM.
	python3 "$src/release/sbom/cyclonedx" "$version" "${files[@]}"
}
