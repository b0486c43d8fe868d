# Sourced by the scripts: the table of targets, tools/targets.tsv, by
# name.
#   targets [OS]     the presets of every target (of OS: linux, windows),
#                    in the table's order
#   target PRESET    sets t_COLUMN for each column of that row ("-" is
#                    empty); fails for a preset the table lacks
#   host_target      the preset of the Linux target of this machine's own
#                    architecture
#   preset_var PRESET VARIABLE
#                    the value that the CMake preset gives a cache variable
# shellcheck shell=bash
targets_table=$(dirname "${BASH_SOURCE[0]}")/targets.tsv
# The columns, which target sets for the scripts that read them.
# shellcheck disable=SC2034
declare t_preset='' t_os='' t_triple='' t_libc='' t_cross='' t_processor='' \
    t_deb='' t_rpm='' t_pacman='' t_npm='' t_oci='' t_elf='' t_endian='' t_abi='' t_cpu='' \
    t_page='' t_emulator='' t_qemu_cpu='' t_bytes='' t_wall='' t_packages='' \
    t_crt='' t_linker='' t_flags='' t_wineserver='' t_upgrade=''

targets_rows() {
	awk '!/^#/ && NF' "$targets_table"
}

targets() {
	targets_rows | awk -v os="${1:-}" 'NR > 1 && (os == "" || $2 == os) { print $1 }'
}

target() {
	local header row i value
	header=$(awk '!/^#/ && NF { print; exit }' "$targets_table")
	row=$(targets_rows | awk -v p="$1" 'NR > 1 && $1 == p')
	if [ -z "$row" ]; then
		echo "no target $1 in $targets_table" >&2
		return 1
	fi
	local -a names values
	read -ra names <<<"$header"
	read -ra values <<<"$row"
	for i in "${!names[@]}"; do
		value=${values[$i]}
		[ "$value" = - ] && value=
		declare -g "t_${names[$i]}=$value"
	done
}

host_target() {
	local preset
	for preset in $(targets linux); do
		target "$preset"
		if [ "$t_rpm" = "$(uname -m)" ]; then
			echo "$preset"
			return
		fi
	done
	return 1
}

preset_var() {
	cmake --preset "$1" -N | sed -n "s/^  $2\(:[A-Z]*\)\{0,1\}=\"\(.*\)\"\$/\2/p"
}
