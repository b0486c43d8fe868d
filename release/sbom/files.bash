# release/sbom/files.bash, sourced by release/sbom/make.bash and check.bash: which release files have an SBOM, and what each one's binaries link.
# shellcheck shell=bash
# shellcheck disable=SC2154 # name, version and t_* are the driver's and tools/targets.bash'

# sbom_files LISTINGS EACH: EACH NAME [LISTING...] for each release file
# that has an SBOM, with the listings (LISTINGS/linked-PRESET) of what
# its binaries link.
sbom_files() { # listings folder, function
	local preset arch linux=()
	for preset in $(targets linux); do
		target "$preset"
		"$2" "$name-$t_triple.tar.gz" "$1/linked-$preset"
		"$2" "$name-1.$t_rpm.rpm" "$1/linked-$preset"
		for arch in ${t_deb//,/ }; do "$2" "waitsec_${version}_$arch.deb" "$1/linked-$preset"; done
		[ -z "$t_oci" ] || linux+=("$1/linked-$preset")
	done
	for preset in $(targets windows); do
		"$2" "$name-$preset.zip" "$1/linked-$preset"
		"$2" "$name-$preset.msi" "$1/linked-$preset"
	done
	"$2" "$name.tar.gz"
	"$2" "$name-oci.tar" "${linux[@]}"
}
