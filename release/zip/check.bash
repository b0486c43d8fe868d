# Sourced by release/check-dist: the zips, their exes used under wine, and the Authenticode signatures.
#   check_zips DIST KEYS
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, name, version and t_* are the driver's

# Each zip's waitsec.exe from a batch file under wine's cmd.exe; its text
# files with CRLF.  Each target has a wine of its own, and a prefix of its
# own for this and the MSI.
check_zips() { # dist, keys
	local dist=$1 keys=$2 preset wine top want got f
	export WINEDEBUG=-all
	for preset in $(targets windows); do
		target "$preset"
		wine=$t_emulator
		export WINEPREFIX=$work/wine-$preset
		"$wine" wineboot --init >/dev/null 2>&1
		top=$name-$preset
		want="$(for f in $docs waitsec.exe; do printf '%s ' "$top/$f"; done)"
		got=$(cd "$work/zip" && find "$top" -type f | sort | tr '\n' ' ')
		[ "$got" = "$want" ] || die "$top.zip holds: $got"
		for f in $docs; do
			! grep -q -v $'\r$' "$work/zip/$top/$f" || die "$top/$f: a line without CR"
		done
		printf '%s\r\n' '@echo off' \
		    'waitsec.exe 1 < NUL' 'echo nul %ERRORLEVEL%' \
		    'echo data| waitsec.exe 0' 'echo piped %ERRORLEVEL%' \
		    'waitsec.exe abc' 'echo text %ERRORLEVEL%' >"$work/zip/$top/use.bat"
		"$wine" cmd.exe /c "cd /d $(dos "$work/zip/$top") && use.bat" >"$work/bat.out" 2>"$work/bat.err"
		[ "$(cat "$work/bat.out")" = "$(printf 'nul 0\r\npiped 0\r\ntext 0\r')" ] ||
		    die "$top use.bat printed:" "$(od -c "$work/bat.out" | head)" "$(cat "$work/bat.err")"
		echo "$top.zip: waitsec.exe from a batch file: ERRORLEVEL 0 each time, nothing printed; text with CRLF"
		# Authenticode: the exe and the MSI verify against the test CA, and a
		# changed byte in the exe is found.
		for f in "$work/zip/$top/waitsec.exe" "$dist/$top.msi"; do
			osslsigncode verify -CAfile "$keys/ca.pem" -in "$f" >"$work/verify.out" 2>&1 ||
			    die "osslsigncode verify ${f##*/}: $(cat "$work/verify.out")"
			grep -q '^Signature verification: ok' "$work/verify.out" ||
			    die "osslsigncode verify ${f##*/}: $(cat "$work/verify.out")"
		done
		cp "$work/zip/$top/waitsec.exe" "$work/tampered.exe"
		printf 'X' | dd of="$work/tampered.exe" bs=1 seek=1100 conv=notrunc status=none
		if osslsigncode verify -CAfile "$keys/ca.pem" -in "$work/tampered.exe" >"$work/verify.out" 2>&1; then
			die "a tampered $top waitsec.exe verifies"
		fi
		grep -q 'Calculated message digest.*MISMATCH' "$work/verify.out" ||
		    die "a tampered $top waitsec.exe fails, but not on its digest: $(cat "$work/verify.out")"
		echo "$top: waitsec.exe and the MSI: Authenticode, SHA-256, verified against the test CA; a changed byte in the exe is refused: message digest MISMATCH"
		"$t_wineserver" -k || true
	done
}
