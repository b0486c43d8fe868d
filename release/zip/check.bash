# release/zip/check.bash, sourced by release/check-dist: the zips, their exes used under wine, and the Authenticode signatures.
#   check_zip
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, name, version and t_* are the driver's

# Each zip's waitsec.exe from a batch file under wine's cmd.exe; its text
# files with CRLF.  Each target has a wine of its own, and a prefix of its
# own for this and the MSI.
check_zip() {
	local preset wine top want got f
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
		# Authenticode: the exe and the MSI verify against the test CA, with
		# the check's time-stamping server's timestamp, and a changed byte in
		# the exe is found.
		for f in "$work/zip/$top/waitsec.exe" "$dist/$top.msi"; do
			authenticode_verify "$f" "$keys" ||
			    die "osslsigncode verify ${f##*/}: $(cat "$work/verify.out")"
			grep -q '^Timestamp Server Signature verification: ok' "$work/verify.out" ||
			    die "osslsigncode verify ${f##*/}: no timestamp that verifies: $(cat "$work/verify.out")"
		done
		cp "$work/zip/$top/waitsec.exe" "$work/tampered.exe"
		printf 'X' | dd of="$work/tampered.exe" bs=1 seek=1100 conv=notrunc status=none
		if osslsigncode verify -CAfile "$keys/ca.pem" -in "$work/tampered.exe" >"$work/verify.out" 2>&1; then
			die "a tampered $top waitsec.exe verifies"
		fi
		grep -q 'Calculated message digest.*MISMATCH' "$work/verify.out" ||
		    die "a tampered $top waitsec.exe fails, but not on its digest: $(cat "$work/verify.out")"
		echo "$top: waitsec.exe and the MSI: Authenticode, SHA-256, time-stamped, verified against the test CA; a changed byte in the exe is refused: message digest MISMATCH"
		"$t_wineserver" -k || true
	done
	authenticode_expiry "$work/zip/$name-$(targets windows | sed -n 1p)/waitsec.exe" "$keys"
}

authenticode_verify() { # file, keys, time or nothing: osslsigncode's report in work/verify.out
	${3:+faketime "$3"} osslsigncode verify -CAfile "$2/ca.pem" -TSA-CAfile "$2/tsa/ca.pem" -in "$1" >"$work/verify.out" 2>&1 &&
	    grep -q '^Signature verification: ok' "$work/verify.out"
}

# What the timestamp is for: after the code-signing certificate has
# expired, the time-stamped exe still verifies, and the same exe signed
# without a timestamp no longer does.
authenticode_expiry() { # exe, keys
	local after bare=$work/untimestamped.exe
	after=$(date -u -d "$(openssl x509 -noout -enddate -in "$2/code.pem" | cut -d = -f 2) + 1 day" '+%Y-%m-%d %H:%M:%S')
	osslsigncode remove-signature -in "$1" -out "$work/unsigned.exe" >/dev/null
	osslsigncode sign -certs "$2/chain.pem" -key "$2/code.key" -h sha256 -n waitsec \
	    -in "$work/unsigned.exe" -out "$bare" >/dev/null
	authenticode_verify "$bare" "$2" || die "the exe signed without a timestamp does not verify today"
	authenticode_verify "$1" "$2" "$after" ||
	    die "on $after, after the certificate's expiry, the time-stamped ${1##*/} does not verify: $(cat "$work/verify.out")"
	if authenticode_verify "$bare" "$2" "$after"; then
		die "on $after, after the certificate's expiry, an exe signed without a timestamp still verifies"
	fi
	echo "on $after, after the code-signing certificate's expiry: the time-stamped waitsec.exe verifies, the same exe signed without a timestamp does not"
}
