# release/deb/check.bash, sourced by release/check-dist: the .debs, each holding its tarball's binary, which waits on every CPU its row names, and those of this machine installed and removed.
# shellcheck shell=bash
# shellcheck disable=SC2154 # work, dist, name, version, native and t_* are check-dist's and tools/targets.bash'

# shellcheck source=release/lib/linked.bash
. "$root/release/lib/linked.bash"

# The SPDX expression of the licences that a copyright file names for
# usr/bin/waitsec, each once (waitsec's Expat is musl's MIT).
deb_copyright_licence() { # copyright file
	awk '/^Files:/ { files = $0 } /^$/ { files = "" }
	    files == "Files: usr/bin/waitsec" && sub(/^License: /, "") { print }' "$1" |
	    sed 's/ and /\n/g' |
	    sed 's/^Expat$/MIT/; s/^GPL-3+ with GCC-exception-3.1 exception$/GPL-3.0-or-later WITH GCC-exception-3.1/' |
	    awk '!seen[$0]++' | sed ':a; N; s/\n/ AND /; ba'
}

# Each .deb of a Linux binary holds the tarball's bytes, is lintian-clean,
# its copyright names (in DEP-5, with GPL-3 from common-licenses) the
# licences of waitsec and of what the binary links,
# and its own usr/bin/waitsec waits on every CPU its row names: the armhf
# one on the ARMv6 of Raspberry Pi OS.  Then the .debs of the native
# presets, installed and used from a script, and removed without a trace.
check_deb() {
	local preset top got bin arch deb cpu cpus ms files f x licence
	for preset in $(targets linux); do
		target "$preset"
		top=$name-$t_triple
		bin=$work/tgz/$top/waitsec
		cpus=${t_qemu_cpu//,/ }
		for arch in ${t_deb//,/ }; do
			deb=$dist/waitsec_${version}_$arch.deb
			[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || die "$deb: not $arch"
			x=$work/deb-$arch
			dpkg-deb -x "$deb" "$x"
			cmp "$bin" "$x/usr/bin/waitsec"
			grep -q 'Rich Felker' "$x/usr/share/doc/waitsec/copyright" ||
			    die "$deb: no musl notice in its copyright"
			licence=$(deb_copyright_licence "$x/usr/share/doc/waitsec/copyright")
			linked_licence_check "$deb's copyright" "$licence" "$deb.cdx.json"
			if [[ $licence == *GPL-3.0* ]] && ! grep -q '^ version 3 can be found in /usr/share/common-licenses/GPL-3\.$' \
			    "$x/usr/share/doc/waitsec/copyright"; then
				die "$deb: its copyright does not refer to /usr/share/common-licenses/GPL-3"
			fi
			got=$(lintian -I -E --pedantic "$deb" 2>/dev/null || true)
			[ -z "$got" ] || die "lintian $deb: $got"
			ms=
			for cpu in ${cpus:-""}; do
				ms+="${ms:+, }$(one_second "$arch.deb" "$cpu" "$x/usr/bin/waitsec") ms${cpu:+ on $cpu}"
			done
			echo "  $arch.deb: $top's binary, lintian-clean, its copyright $licence; its usr/bin/waitsec: waitsec 1 took $ms${t_emulator:+ under $t_emulator}, silent"
		done
	done

	cat >"$work/use.sh" <<-'SCRIPT'
	#!/bin/sh
	start=$(date +%s%N)
	waitsec 1 || exit 1
	echo $(( ($(date +%s%N) - start) / 1000000 ))
	SCRIPT
	for preset in "${native[@]}"; do
		target "$preset"
		arch=$t_deb
		deb=$dist/waitsec_${version}_$arch.deb
		dpkg -i "$deb" >/dev/null
		ms=$(sh "$work/use.sh" 2>"$work/use.err")
		if [ -s "$work/use.err" ] || [ "$ms" -lt 1000 ]; then
			die "waitsec 1 from sh: $ms ms, stderr: $(cat "$work/use.err")"
		fi
		[ "$(man -w waitsec)" = /usr/share/man/man1/waitsec.1.gz ]
		files=$(dpkg -L waitsec | while read -r f; do [ -d "$f" ] || echo "$f"; done)
		dpkg -r waitsec >/dev/null
		for f in $files /usr/share/doc/waitsec; do
			[ ! -e "$f" ] || die "left behind by dpkg -r: $f"
		done
		echo "$arch.deb: installed, waitsec 1 took $ms ms from sh, man -w found the page, removed cleanly"
	done
}
