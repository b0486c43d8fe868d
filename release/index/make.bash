# release/index/make.bash, sourced by release/dist: index.html in the version's folder, linking each of its files, and index_top, the site's own, for hosts that list no folders.
# shellcheck shell=bash
# shellcheck disable=SC2154 # out, src, site, work and url are dist's; signing_signify is signing.bash's

# What the channels after this one write into the version's folder: the
# sums, their signatures and the public keys beside them (as
# signing_publish writes them), and install.sh where there is an address.
index_later() {
	local published=$work/index-keys
	echo SHA256SUMS
	[ -z "$signing_signify" ] || echo SHA256SUMS.sig
	! gpg_signing || echo SHA256SUMS.asc
	rm -rf "$published" && mkdir "$published"
	signing_publish "$published"
	ls "$published"
	[ -z "$url" ] || echo install.sh
}

make_index() { # OUT/index.html; its sums name it
	local later=()
	mapfile -t later < <(index_later)
	python3 "$src/release/index/page" version "$out" "${later[@]}"
}

index_top() { # SITE/index.html, once every version folder, latest and the repositories are in place
	python3 "$src/release/index/page" top "$site"
}
