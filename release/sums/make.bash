# release/sums/make.bash, sourced by release/dist, the last channel that writes into the version's folder: SHA256SUMS of every file in it, and its signatures.
# shellcheck shell=bash
# shellcheck disable=SC2154 # out and work are dist's

make_sums() { # SHA256SUMS, .sig and .asc
	local files=()
	# Every file but the sums and their signatures, so that a file a channel
	# adds is listed with no word here.
	mapfile -t files < <(cd "$out" && find . -type f ! -path ./SHA256SUMS ! -path ./SHA256SUMS.sig ! -path ./SHA256SUMS.asc \
	    -printf '%P\n' | LC_ALL=C sort)
	# GNU form for GNU's sha256sum, busybox's and shasum; signify's -C, tagged.
	(cd "$out" && sha256sum -- "${files[@]}" >SHA256SUMS && sha256sum --tag -- "${files[@]}" >"$work/SHA256SUMS")
	signify_sign "$work/SHA256SUMS"
	[ ! -f "$work/SHA256SUMS.sig" ] || mv "$work/SHA256SUMS.sig" "$out/SHA256SUMS.sig"
	! gpg_signing || gpg_sign armor "$out/SHA256SUMS" "$out/SHA256SUMS.asc"
}
