# release/install/make.bash, sourced by release/dist: install.sh, with the site's address, the version's tarballs' SHA-256 and the keys that sign its sums, where there is an address.
# shellcheck shell=bash
# shellcheck disable=SC2154 # out, src, url and version are dist's

make_install() { # install.sh
	[ -n "$url" ] || return 0
	# The public halves, as the keys channel has put them beside it.
	python3 "$src/release/install/fill" "$out/install.sh" "$url" "$version" "$out" "$out"
}
