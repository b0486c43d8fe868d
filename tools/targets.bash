# Sourced by the scripts: the targets of tools/targets.toml, by name,
# through tools/facts.py.
#   targets [OS]     the presets of every target (of OS: linux, windows),
#                    in the table's order
#   target PRESET    sets t_KEY for each key of the table (lists
#                    comma-joined, a key the target lacks empty); fails for
#                    a preset the table lacks
#   host_target      the preset of the Linux target of this machine's own
#                    architecture
#   preset_var PRESET VARIABLE
#                    the value that the CMake preset gives a cache variable
# shellcheck shell=bash
targets_facts=$(dirname "${BASH_SOURCE[0]}")/facts.py
# The keys, which target sets for the scripts that read them.
# shellcheck disable=SC2034
declare t_preset='' t_os='' t_triple='' t_libc='' t_cross='' t_processor='' \
    t_uname='' t_deb='' t_rpm='' t_pacman='' t_npm='' t_oci='' t_elf='' t_endian='' t_abi='' t_cpu='' \
    t_page='' t_emulator='' t_qemu_cpu='' t_bytes='' t_wall='' t_packages='' \
    t_crt='' t_linker='' t_flags='' t_wineserver='' t_upgrade='' \
    t_msi_template='' t_msi_platform='' t_winget='' t_scoop=''

# OS is optional: a call without it is no mistake.
# shellcheck disable=SC2120
targets() {
	python3 -S "$targets_facts" shell targets "${1:-}"
}

# Every target's assignments, read once a shell: scripts call target often.
declare -gA targets_assignments=()

target() {
	local all
	if [ ${#targets_assignments[@]} -eq 0 ]; then
		all=$(python3 -S "$targets_facts" shell assignments) || return 1
		eval "$all"
	fi
	if [ -z "${targets_assignments[$1]+set}" ]; then
		echo "no target $1 in ${targets_facts%/*}/targets.toml" >&2
		return 1
	fi
	eval "${targets_assignments[$1]}"
}

host_target() {
	python3 -S "$targets_facts" shell host
}

preset_var() {
	cmake --preset "$1" -N | sed -n "s/^  $2\(:[A-Z]*\)\{0,1\}=\"\(.*\)\"\$/\2/p"
}
