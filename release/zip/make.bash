# release/zip/make.bash, sourced by release/dist: each Windows program, Authenticode-signed where a certificate is given, in a zip of one folder with its documents.
# shellcheck shell=bash
# shellcheck disable=SC2154 # out, src, work, name and docs are dist's

# The folder stays as work/zip/NAME-PRESET, for the MSI and npm.  Text has
# CRLF, for Notepad; ZIP keeps local time, hence UTC.
make_zip() { # NAME-PRESET.zip
	local preset dir f
	for preset in $(targets windows); do
		dir=$work/zip/$name-$preset
		install -D -m 755 "$src/build/$preset/waitsec.exe" "$dir/waitsec.exe"
		authenticode "$dir/waitsec.exe"
		for f in "${docs[@]}"; do
			sed 's/$/\r/' "$f" >"$dir/${f##*/}"
			chmod 644 "$dir/${f##*/}"
		done
		stamp "$dir"
		(cd "$work/zip" && find "$name-$preset" -type f | sort |
		    zip -X -9 -q -D "$out/$name-$preset.zip" -@)
	done
}
