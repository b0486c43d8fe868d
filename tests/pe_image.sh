#!/usr/bin/env bash
# pe_image.sh OBJDUMP EXE VERSION: the executable is a stripped 32-bit
# console program with ASLR and DEP, a version resource, a manifest that
# sets the UTF-8 code page, and no imports beyond KERNEL32.dll and
# msvcrt.dll, so it can be copied alone anywhere.
set -u
objdump=$1 exe=$2 version=$3
headers=$("$objdump" -p "$exe") || exit 1
fail=0
check() {
	if ! grep -q -E "$2" <<<"$headers"; then
		echo "not $1"
		fail=1
	fi
}
check "PE32" '^Magic[[:space:]]+010b'
check "i386" 'file format pei-i386'
check "a console program" '^Subsystem[[:space:]]+00000003'
check "relocatable, which ASLR needs" '^Entry 5 [0-9a-f]+ [0-9a-f]*[1-9a-f][0-9a-f]* Base Relocation'
flags=$(sed -n 's/^DllCharacteristics[[:space:]]*\([0-9a-f]*\).*/\1/p' <<<"$headers")
if (( (0x${flags:-0} & 0x40) == 0 )); then
	echo "not ASLR (dynamic base)"
	fail=1
fi
if (( (0x${flags:-0} & 0x100) == 0 )); then
	echo "not DEP (NX compatible)"
	fail=1
fi
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort -f)
if [ "$imports" != "$(printf 'KERNEL32.dll\nmsvcrt.dll')" ]; then
	echo "imports: $(echo $imports), expected: KERNEL32.dll msvcrt.dll"
	fail=1
fi
if "$objdump" -t "$exe" | grep -q -E '^\[ *[0-9]+\]'; then
	echo "not stripped"
	fail=1
fi
strings=$(strings -e l "$exe")
for want in "ProductName" "waitsec" "FileVersion" "$version"; do
	if ! grep -q -x -F "$want" <<<"$strings"; then
		echo "version resource lacks $want"
		fail=1
	fi
done
manifest=$(strings -n 8 "$exe")
for want in '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>' \
    '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>'; do
	if ! grep -q -F "$want" <<<"$manifest"; then
		echo "manifest lacks $want"
		fail=1
	fi
done
exit $fail
