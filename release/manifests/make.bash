# release/manifests/make.bash, sourced by release/dist: winget's and Scoop's manifests of the zips and MSIs, where there is an address.
# shellcheck shell=bash
# shellcheck disable=SC2154 # out, src, version and url are dist's

make_manifests() { # winget/ and scoop/, pointing into URL/VERSION/
	[ -z "$url" ] || python3 "$src/release/manifests/winget-scoop" "$out" "$version" "$url"
}
