# tools/targets.bash, sourced by the scripts: the targets of tools/targets.toml, by name, through tools/facts.bash.
# shellcheck shell=bash
# shellcheck source=tools/facts.bash
. "$(dirname "${BASH_SOURCE[0]}")/facts.bash"
# The keys, which target sets for the scripts that read them.
# shellcheck disable=SC2034
declare t_preset='' t_os='' t_triple='' t_libc='' t_cross='' t_processor='' \
    t_uname='' t_deb='' t_rpm='' t_pacman='' t_npm='' t_oci='' t_elf='' t_endian='' t_abi='' t_cpu='' \
    t_page='' t_emulator='' t_qemu_cpu='' t_bytes='' t_wall='' t_packages='' \
    t_crt='' t_linker='' t_flags='' t_wineserver='' t_upgrade='' \
    t_msi_template='' t_msi_platform='' t_winget='' t_scoop='' t_name='' \
    t_chroot='' t_busy='' t_relink='' t_floor=''

# targets [OS]: the presets of every target (of OS: linux, windows), in
# the table's order.  OS is optional: a call without it is no mistake.
# shellcheck disable=SC2120
targets() {
	targets_with preset "${1:-}"
}

# targets_with KEY [OS]: the same, of the targets that set KEY.
targets_with() { # key, OS or nothing
	local preset
	for preset in "${facts_targets[@]}"; do
		[ -n "${facts_value[$preset,$1]}" ] || continue
		[ -z "${2:-}" ] || [ "${facts_value[$preset,os]}" = "$2" ] || continue
		echo "$preset"
	done
}

# target PRESET: sets t_KEY for each key of the table (lists comma-joined,
# a key the target lacks empty); fails for a preset the table lacks.
target() {
	local key
	if [ -z "${facts_value[$1,preset]+set}" ]; then
		echo "no target $1 in $facts_dir/targets.toml" >&2
		return 1
	fi
	for key in "${facts_keys[@]}"; do
		declare -g "t_$key=${facts_value[$1,$key]}"
	done
}

# The preset of the Linux target of this machine's own architecture.
host_target() {
	[ -n "$facts_host" ] || return 1
	echo "$facts_host"
}

# preset_var PRESET VARIABLE: the value that the CMake preset gives a cache
# variable.
preset_var() {
	cmake --preset "$1" -N | sed -n "s/^  $2\(:[A-Z]*\)\{0,1\}=\"\(.*\)\"\$/\2/p"
}
