# release/lib/linked.bash, sourced by release/dist and the channels' checks: what each build's binary links statically, for the SBOMs, and the licence of a file that holds it.
# shellcheck shell=bash
# shellcheck disable=SC2154 # src is dist's
# linked PRESET LISTING: each library's Debian package, as the build's own
# compiler finds it.
linked() { # preset, listing to write
	local build=$src/build/$1 listing=$2 cxx licence what file package files
	cxx=$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' \
	    "$build"/CMakeFiles/*/CMakeCXXCompiler.cmake)
	cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
	if [ -n "$(cache WAITSEC_MINGW)" ]; then
		licence=ZPL-2.1
		what="the mingw-w64 runtime: start-up code (public domain), libmingw32, libmingwex"
		if [ -n "$(cache WAITSEC_MINGW_ROOT)" ]; then
			# Built from source for clang, which links no libgcc.
			files=("$(cache WAITSEC_MINGW_ROOT)/$(cache WAITSEC_MINGW)/lib/crt2.o")
		else
			files=("$("$cxx" -print-file-name=crt2.o)" "$("$cxx" -print-libgcc-file-name)")
		fi
	else
		licence=MIT what="musl, the C library"
		files=("$(cache WAITSEC_MUSL_ROOT)/lib/$(cache WAITSEC_MUSL)/libc.a" "$("$cxx" -print-libgcc-file-name)")
	fi
	for file in "${files[@]}"; do
		if package=$(dpkg -S "$(realpath "$file")" 2>/dev/null); then
			dpkg-query -W -f '${Package}\t${Version}\t${Architecture}' "${package%%: *}"
		elif [ -f "$(dirname "$file")/.musl-version" ]; then
			# musl built from Debian's source package by musl-from-source.
			printf 'musl\t%s\tsource' "$(cat "$(dirname "$file")/.musl-version")"
		elif [ -f "$(dirname "$file")/.mingw-version" ]; then
			# mingw-w64 built from Debian's source package by mingw-from-source.
			printf 'mingw-w64\t%s\tsource' "$(cut -d ' ' -f 1 "$(dirname "$file")/.mingw-version")"
		else
			echo "dist: no package has $file" >&2
			exit 2
		fi
		printf '\t%s\t%s, linked statically\n' "$licence" "$what"
		licence="GPL-3.0-or-later WITH GCC-exception-3.1" what="libgcc from GCC"
	done >"$listing"
}

# linked_licence LISTING...: the SPDX expression of a file that holds
# waitsec and the binaries LISTING lists: waitsec's licence and each one
# linked in, once each, in that order.
linked_licence() { # listings
	local expression licence
	expression=$(package_field License)
	while IFS=$'\t' read -r _ _ _ licence _; do
		[[ $licence != *" OR "* ]] || licence="($licence)"
		[[ " AND $expression AND " == *" AND $licence AND "* ]] || expression+=" AND $licence"
	done < <(cat "$@")
	printf '%s\n' "$expression"
}

# linked_licence_check WHAT EXPRESSION SBOM: unless EXPRESSION, WHAT's
# licence, has as its terms, each once, the licences of the components that
# SBOM names (waitsec and each library its binaries link), the check dies.
linked_licence_check() { # what, expression, SBOM
	local want got
	want=$(python3 -c '
import json, sys
for component in json.load(open(sys.argv[1]))["components"]:
    for licence in component["licenses"]:
        print(licence["expression"] if "expression" in licence else licence["license"]["id"])
' "$3" | sort -u)
	got=$(printf '%s\n' "${2// AND /$'\n'}" | sort)
	[ "$got" = "$want" ] || die "$1: its licence says $2, not the terms of what it holds: ${want//$'\n'/, }"
}
