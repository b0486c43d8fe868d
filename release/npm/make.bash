# release/npm/make.bash, sourced by release/dist: npm's packages, each with the binary that the other release files hold.
# shellcheck shell=bash
# shellcheck disable=SC2154 # out, src, work, name, version and t_* are dist's and tools/targets.bash'

make_npm() { # npm/: a package for each Node platform, and the launcher's
	local preset licence platforms=()
	for preset in $(targets); do
		target "$preset"
		[ -n "$t_npm" ] || continue
		licence=$(linked_licence "$work/linked-$preset")
		if [ "$t_os" = windows ]; then
			platforms+=("$t_npm=$licence=$work/zip/$name-$preset/waitsec.exe")
		else
			platforms+=("$t_npm=$licence=$src/build/$preset/waitsec")
		fi
	done
	python3 "$src/release/npm/pack" "$out/npm" "$version" "$src" "${platforms[@]}"
}
