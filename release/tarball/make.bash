# release/tarball/make.bash, sourced by release/dist: each Linux binary in a tarball of one folder, with its manual and documents.
# shellcheck shell=bash
# shellcheck disable=SC2154 # out, src, work, name, docs and t_* are dist's and tools/targets.bash'

make_tarball() { # NAME-TRIPLE.tar.gz
	local preset dir
	for preset in $(targets linux); do
		target "$preset"
		dir=$work/tgz/$name-$t_triple
		install -D -m 755 "$src/build/$preset/waitsec" "$dir/waitsec"
		install -m 644 "$src/doc/waitsec.1" "${docs[@]}" "$dir/"
		stamp "$dir"
		tar -C "$work/tgz" --sort=name --format=gnu --owner=0 --group=0 \
		    --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" -cf - "$name-$t_triple" |
		    gzip -9n >"$out/$name-$t_triple.tar.gz"
	done
}
