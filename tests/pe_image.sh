#!/usr/bin/env bash
# tests/pe_image.sh OBJDUMP EXE VERSION ARCH: the executable is a stripped console program for ARCH (x86, amd64 or arm64) with ASLR and DEP, a version resource, a manifest for ARCH that sets the UTF-8 code page, and no imports beyond KERNEL32.dll and msvcrt.dll.
set -u
objdump=$1 exe=$2 version=$3 arch=$4
headers=$("$objdump" -p "$exe") || exit 1
fail=0
case $arch in
x86) machine=014c magic=010b format=pei-i386 aslr=0x40 ;;
amd64) machine=8664 magic=020b format=pei-x86-64 aslr=0x60 ;; # with 64-bit addresses
arm64) machine=aa64 magic=020b format=coff-arm64 aslr=0x60 ;; # LLVM's objdump
*) echo "pe_image.sh: unknown ARCH $arch" >&2; exit 2 ;;
esac
check() {
	if ! grep -q -E "$2" <<<"$headers"; then
		echo "not $1"
		fail=1
	fi
}
# The COFF header's machine, read from the file: the PE header's offset
# is at 0x3c, and the machine follows its signature.
pe=$(od -A n -t u4 -j 60 -N 4 "$exe" | tr -d ' ')
got=$(od -A n -t x2 -j $((pe + 4)) -N 2 "$exe" | tr -d ' ')
if [ "$(od -A n -c -j "$pe" -N 4 "$exe" | tr -d ' ')" != 'PE\0\0' ] || [ "$got" != "$machine" ]; then
	echo "not machine $machine: ${got:-no PE header}"
	fail=1
fi
check "magic $magic" "^Magic[[:space:]]+$magic"
check "$format" "file format $format\$"
check "a console program" '^Subsystem[[:space:]]+00000003'
check "relocatable, which ASLR needs" '^Entry 5 [0-9a-f]+ [0-9a-f]*[1-9a-f][0-9a-f]* Base Relocation'
flags=$(sed -n 's/^DllCharacteristics[[:space:]]*\([0-9a-f]*\).*/\1/p' <<<"$headers")
if (( (0x${flags:-0} & aslr) != aslr )); then
	echo "not ASLR (dynamic base, and high entropy on 64-bit)"
	fail=1
fi
if (( (0x${flags:-0} & 0x100) == 0 )); then
	echo "not DEP (NX compatible)"
	fail=1
fi
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | sort -f)
if [ "$imports" != "$(printf 'KERNEL32.dll\nmsvcrt.dll')" ]; then
	echo "imports: ${imports//$'\n'/ }, expected: KERNEL32.dll msvcrt.dll"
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
for want in "processorArchitecture=\"$arch\"" \
    '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>' \
    '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>'; do
	if ! grep -q -F "$want" <<<"$manifest"; then
		echo "manifest lacks $want"
		fail=1
	fi
done
exit $fail
