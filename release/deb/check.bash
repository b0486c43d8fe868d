# release/deb/check.bash, sourced by check-dist, whose work, dist, name, version, docs, native, die and
# one_second it uses.
#   check_deb
#       Each Linux archive: one top folder with the binary for its target,
#       unpacked into $work/tgz, which waits silently, natively or
#       emulated, on every CPU its row names.  Each .deb of that binary
#       holds the same bytes, is lintian-clean, and its own usr/bin/waitsec
#       waits on those CPUs too: the armhf one on the ARMv6 of Raspberry
#       Pi OS.  Then the .debs of the native presets, installed and used
#       from a script, and removed without a trace.
# shellcheck shell=bash
# shellcheck disable=SC2154 # work, dist, name, version, docs and t_* are check-dist's and tools/targets.bash'

check_deb() {
	local preset top want got bin arch deb cpu cpus ms files f x
	for preset in $(targets linux); do
		target "$preset"
		top=$name-$t_triple
		want="$top/ $(for f in $docs waitsec waitsec.1; do printf '%s ' "$top/$f"; done)"
		got=$(tar -tzf "$dist/$top.tar.gz" | sort | tr '\n' ' ')
		[ "$got" = "$want" ] || die "$top.tar.gz holds: $got"
		bin=$work/tgz/$top/waitsec
		readelf -h "$bin" | grep -q -E "Machine:.*$t_elf\$" || die "$top: not $t_elf"
		cpus=${t_qemu_cpu//,/ }
		for cpu in ${cpus:-""}; do
			ms=$(one_second "$top" "$cpu" "$bin")
			echo "$top: $t_elf, waitsec 1 took $ms ms${t_emulator:+ under $t_emulator}${cpu:+ -cpu $cpu}, silent"
		done
		for arch in ${t_deb//,/ }; do
			deb=$dist/waitsec_${version}_$arch.deb
			[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || die "$deb: not $arch"
			x=$work/deb-$arch
			dpkg-deb -x "$deb" "$x"
			cmp "$bin" "$x/usr/bin/waitsec"
			grep -q 'Rich Felker' "$x/usr/share/doc/waitsec/copyright" ||
			    die "$deb: no musl notice in its copyright"
			got=$(lintian -I -E --pedantic "$deb" 2>/dev/null || true)
			[ -z "$got" ] || die "lintian $deb: $got"
			ms=
			for cpu in ${cpus:-""}; do
				ms+="${ms:+, }$(one_second "$arch.deb" "$cpu" "$x/usr/bin/waitsec") ms${cpu:+ on $cpu}"
			done
			echo "  $arch.deb: $top's binary, lintian-clean; its usr/bin/waitsec: waitsec 1 took $ms${t_emulator:+ under $t_emulator}, silent"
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
