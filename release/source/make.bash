# release/source/make.bash, sourced by release/dist: the source tarball, exactly as committed, and its OpenPGP signature.
# shellcheck shell=bash
# shellcheck disable=SC2154 # out and name are dist's

make_source() { # NAME.tar.gz, and NAME.tar.gz.asc, which distributions check it by
	git -c tar.umask=0022 -c core.autocrlf=false -c core.eol=lf \
	    archive --format=tar --prefix="$name/" HEAD | gzip -9n >"$out/$name.tar.gz"
	! gpg_signing || gpg_sign armor "$out/$name.tar.gz" "$out/$name.tar.gz.asc"
}
