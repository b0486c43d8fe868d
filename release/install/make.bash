# release/install/make.bash, sourced by release/dist: install.sh, with the site's address and the keys published beside the sums, where there is an address.
# shellcheck shell=bash
# shellcheck disable=SC2154 # out, src and url are dist's

make_install() { # install.sh
	[ -z "$url" ] || python3 "$src/release/install/fill" "$out/install.sh" "$url" "$out"
}
