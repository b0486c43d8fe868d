# release/deb/check.bash, sourced by release/check-dist: the .debs, each holding its tarball's binary, which waits on every CPU its row names, and those of this machine installed and removed.
# shellcheck shell=bash
# shellcheck disable=SC2154 # work, dist, name, version, native and t_* are check-dist's and tools/targets.bash'

# Each .deb of a Linux binary holds the tarball's bytes, is lintian-clean,
# and its own usr/bin/waitsec waits on every CPU its row names: the armhf
# one on the ARMv6 of Raspberry Pi OS.  Then the .debs of the native
# presets, installed and used from a script, and removed without a trace.
check_deb() {
	local preset top got bin arch deb cpu cpus ms files f x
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
