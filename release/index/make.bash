# release/index/make.bash, sourced by release/dist: index.html in the version's folder, linking each of its files, and index_top, the site's own, for hosts that list no folders.
# shellcheck shell=bash
# shellcheck disable=SC2154 # out, src and site are dist's; signing_signify is signing.bash's

# What the one channel after this writes into the version's folder: the
# sums and their signatures.
index_later() {
	echo SHA256SUMS
	[ -z "$signing_signify" ] || echo SHA256SUMS.sig
	! gpg_signing || echo SHA256SUMS.asc
}

make_index() { # OUT/index.html; its sums name it
	local later=()
	mapfile -t later < <(index_later)
	python3 "$src/release/index/page" version "$out" "${later[@]}"
}

index_top() { # SITE/index.html, once every version folder, latest and the repositories are in place
	python3 "$src/release/index/page" top "$site"
}
