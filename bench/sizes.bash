# bench/sizes.bash, sourced by bench/run: each target's size, and its system calls for
# waitsec 0, execve counted (qemu-user's -strace shows the guest's calls,
# not the execve), into size[PRESET] and tcalls[PRESET], as a table.
# shellcheck shell=bash
# shellcheck disable=SC2154 # work is bench/run's
declare -A size tcalls
echo "| target | bytes | system calls, \`waitsec 0\` |"
echo "|---|---:|---:|"
for preset in $(targets linux); do
	target "$preset"
	bin=build/$preset/waitsec
	size[$preset]=$(stat -c %s "$bin")
	if [ -n "$t_emulator" ]; then
		n=$("$t_emulator" -strace "$bin" 0 2>&1 >/dev/null | grep -c -E '^[0-9]+ [a-z_0-9]+\(')
		tcalls[$preset]=$((n + 1))
	else
		strace -qq -f -o "$work/trace" "$bin" 0
		tcalls[$preset]=$(grep -c -v '^[0-9]* *+++' "$work/trace")
	fi
	echo "| $preset | ${size[$preset]} | ${tcalls[$preset]} |"
done
for preset in $(targets windows); do
	exe=build/$preset/waitsec.exe
	[ -f "$exe" ] && size[$preset]=$(stat -c %s "$exe") &&
	    echo "| $preset | ${size[$preset]} | |"
done
echo

