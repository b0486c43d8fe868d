# bench/memory.bash, sourced by bench/run: a waiter's resident and private memory while it waits.
# shellcheck shell=bash
# Memory while waiting: each waiter once it is in its sleeping call, from
# the kernel's own sums of its mappings: resident (its shared pages whole)
# and private (its own alone), in KiB.
# waiting_kib COMMAND: COMMAND 5 started and, once it is in its sleeping
# call, its resident and private KiB.
waiting_kib() { # command line
	local pid _ kib=
	# shellcheck disable=SC2086
	$1 5 &
	pid=$!
	for _ in $(seq 500); do
		case $(cat "/proc/$pid/wchan" 2>/dev/null) in
		*nanosleep*) break ;;
		esac
		sleep 0.01
	done
	kib=$(awk '/^Rss:/ { r = $2 } /^Private_(Clean|Dirty):/ { p += $2 }
	    END { print r, p }' "/proc/$pid/smaps_rollup")
	kill "$pid"
	wait "$pid" 2>/dev/null || true
	echo "$kib"
}
