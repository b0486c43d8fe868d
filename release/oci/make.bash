# release/oci/make.bash, sourced by release/dist: the OCI image layout of every Linux binary that has a platform.
# shellcheck shell=bash
# shellcheck disable=SC2154 # out, src, work, name, version, url and t_* are dist's and tools/targets.bash'

make_oci() { # NAME-oci.tar, each image's licence that of what its binary links
	local preset listings=() licences=()
	for preset in $(targets linux); do
		target "$preset"
		[ -n "$t_oci" ] || continue
		listings+=("$work/linked-$preset")
		licences+=("$preset=$(linked_licence "$work/linked-$preset")")
	done
	python3 "$src/release/oci/image-layout" "$out/$name-oci.tar" "$version" "$src" "$(git rev-parse HEAD)" \
	    "$url" "$(linked_licence "${listings[@]}")" "${licences[@]}"
}
