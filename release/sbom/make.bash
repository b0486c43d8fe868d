# release/sbom/make.bash, sourced by release/dist: the CycloneDX SBOM beside each release file, naming what its binaries link.
# shellcheck shell=bash
# shellcheck disable=SC2154 # out, src, work and version are dist's

# shellcheck source=release/sbom/files.bash
. "$src/release/sbom/files.bash"

make_sbom() { # FILE.cdx.json for the tarballs, packages, zips, MSIs, the source and the image
	local files=()
	# shellcheck disable=SC2317 # called by sbom_files
	sbom() { files+=(-- "$out/$1" "${@:2}"); } # release file, listings of what it links
	sbom_files "$work" sbom
	# One run for them all: a Python start costs more than an SBOM.
	python3 "$src/release/sbom/cyclonedx" "$version" "${files[@]}"
}
