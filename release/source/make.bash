# release/source/make.bash, sourced by release/dist: the source tarball, exactly as committed, and its OpenPGP signature.
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, out and name are dist's

make_source() { # NAME.tar.gz, and NAME.tar.gz.asc, which distributions check it by
	source_tarball "$root" "$name" "$out/$name.tar.gz"
	! gpg_signing || gpg_sign armor "$out/$name.tar.gz" "$out/$name.tar.gz.asc"
}
