# release/oci/make.bash, sourced by release/dist: the OCI image layout of every Linux binary that has a platform.
# shellcheck shell=bash
# shellcheck disable=SC2154 # out, src, name, version and url are dist's

make_oci() { # NAME-oci.tar
	python3 "$src/release/oci/image-layout" "$out/$name-oci.tar" "$version" "$src" "$(git rev-parse HEAD)" "$url"
}
