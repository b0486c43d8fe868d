# release/tarball/check.bash, sourced by release/check-dist: the Linux binary tarballs, each one top folder whose binary waits silently on every CPU its row names.
# shellcheck shell=bash
# shellcheck disable=SC2154 # work, dist, name, docs and t_* are check-dist's and tools/targets.bash'

# Each Linux archive: one top folder with the documents and the binary for
# its target, unpacked by check-dist into work/tgz, which waits silently,
# natively or emulated, on every CPU its row names.
check_tarball() {
	local preset top want got bin cpu cpus ms f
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
	done
}
