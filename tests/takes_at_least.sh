#!/usr/bin/env bash
# tests/takes_at_least.sh SECONDS COMMAND [ARG...]: the command exits 0, and not
# before SECONDS have passed.
set -u
min=$1
shift
start=$(date +%s%N)
"$@"
status=$?
elapsed=$(( $(date +%s%N) - start ))
echo "exit status $status after $(( elapsed / 1000000 )) ms"
[ "$status" -eq 0 ] && [ "$elapsed" -ge $(( min * 1000000000 )) ]
