# release/lib/linked.bash, sourced by release/dist: what each build's binary links statically, for the SBOMs.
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
