#!/usr/bin/env bash
# tests/waits.sh EXPECTED recorded|relay COMMAND [ARG...]: runs a command and checks the Sleep calls it makes, and that it is silent.
set -u

# EXPECTED lists the milliseconds of each call, or is "none".
expected=$1 mode=$2
shift 2
[ "$expected" = none ] && expected=

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT

case $mode in
recorded) # the calls that the recording stand-in prints
	"$@" >"$work/out" 2>"$work/err"
	status=$?
	calls=$(tr '\n' ' ' <"$work/out")
	: >"$work/out"
	;;
relay) # the calls of wine's relay trace of the real executable
	WINEDEBUG=+relay "$@" >"$work/out" 2>"$work/trace" &
	pid=$!
	first=${expected%% *}
	# A first call that would wait long ends the process there.
	cut_short=false
	[ -n "$first" ] && [ "$first" -gt 3000 ] && cut_short=true
	if $cut_short; then
		until grep -a -q 'Call KERNEL32\.Sleep(' "$work/trace" ||
		    ! kill -0 "$pid" 2>/dev/null; do
			sleep 0.05
		done
		kill -KILL "$pid" 2>/dev/null
	fi
	wait "$pid" 2>/dev/null
	status=$?
	$cut_short && status=0
	calls=$(grep -a -o 'Call KERNEL32\.Sleep([0-9a-f]*)' "$work/trace" |
	    while IFS='()' read -r _ hex; do printf '%d ' "0x$hex"; done)
	# wine's own messages share stderr: only stdout can be held silent.
	: >"$work/err"
	;;
*)
	echo "waits.sh: unknown mode $mode" >&2
	exit 2
	;;
esac

fail=0
if [ "${calls% }" != "$expected" ]; then
	echo "Sleep calls: [${calls% }], expected: [$expected]"
	fail=1
fi
if [ "$status" -ne 0 ]; then
	echo "exit status $status, expected 0"
	fail=1
fi
for stream in out err; do
	if [ -s "$work/$stream" ]; then
		echo "unexpected output on std$stream:"
		head -c 2000 "$work/$stream"
		fail=1
	fi
done
exit $fail
