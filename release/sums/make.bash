# release/sums/make.bash, sourced by release/dist: SHA256SUMS of the version's files, its signatures, and the public keys that check them.
# shellcheck shell=bash
# shellcheck disable=SC2154 # out, work, name and version are dist's

make_sums() { # SHA256SUMS, .sig and .asc; waitsec.pub and waitsec.asc
	# GNU form for GNU's sha256sum, busybox's and shasum; signify's -C, tagged.
	(cd "$out" && sha256sum "$name"[-.]* "waitsec_${version}"_* >SHA256SUMS &&
	    sha256sum --tag "$name"[-.]* "waitsec_${version}"_* >"$work/SHA256SUMS")
	signify_sign "$work/SHA256SUMS"
	[ ! -f "$work/SHA256SUMS.sig" ] || mv "$work/SHA256SUMS.sig" "$out/SHA256SUMS.sig"
	! gpg_signing || gpg_sign armor "$out/SHA256SUMS" "$out/SHA256SUMS.asc"
	signing_publish "$out"
}
