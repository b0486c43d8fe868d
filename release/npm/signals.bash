# release/npm/signals.bash, sourced by release/npm/check.bash: the launcher against the binary it starts, each run the same way, as a script or a terminal would.
# shellcheck shell=bash
# shellcheck disable=SC2154 # work is check-dist's

# Starts COMMAND... in the background in a process group of its own, every
# signal at its default (whatever this script was started with), and sets
# job (its pid, and the group's) and sleeper once the process named
# $sleeping (waitsec unless set) in that group is in its sleeping call.
in_group() { # command...
	local _
	set -m
	env --default-signal "$@" &
	job=$!
	set +m
	for _ in $(seq 500); do
		sleeper=$(pgrep -g "$job" -x "${sleeping:-waitsec}" || true)
		[ -z "$sleeper" ] || break
		sleep 0.01
	done
	if [ -z "$sleeper" ] || ! until_sleeping "$sleeper"; then
		die "npm: no waitsec in its sleeping call in: $*"
	fi
}

# Until PID catches SIGHUP, which Node does only once the launcher listens.
until_catching() { # pid
	local _ key value
	for _ in $(seq 100000); do
		while read -r key value; do
			[ "$key" != SigCgt: ] || ! ((0x$value & 1)) || return 0
		done <"/proc/$1/status" || return 1
	done
	return 1
}

# Listening sockets whose descriptor PID holds.
listening() { # pid
	local fd inodes=
	for fd in /proc/"$1"/fd/*; do
		fd=$(readlink "$fd" 2>/dev/null) || continue
		case $fd in socket:*) inodes="$inodes ${fd//[^0-9]/}" ;; esac
	done
	[ -n "$inodes" ] || return 0
	awk -v inodes="$inodes" 'BEGIN { n = split(inodes, a, " "); for (i = 1; i <= n; i++) own[a[i]] = 1 }
		FNR > 1 && $4 == "0A" && ($10 in own) { print $2 }' /proc/net/tcp /proc/net/tcp6
}

# Until PID has ended (0), unless it listens (1) or runs on (2).  Its
# caller's stderr is best /dev/null: bash tells there of deaths by signals.
until_ended() { # pid
	local _ state
	for _ in $(seq 1000); do
		state=$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null) || return 0
		[ "$state" != Z ] || return 0
		[ -z "$(listening "$1")" ] || return 1
		sleep 0.01
	done
	return 2
}

# Sets got to how the job ended: "status S, printed: ...".
ended() { # out file
	local status=0
	# Quietly: bash would tell of each death by a signal.
	{ wait "$job"; } 2>/dev/null || status=$?
	got="status $status, printed: $(tr '\n' ' ' <"$1")"
}

# check_npm_signals LAUNCHER BINARY WAY: WAY is how the launcher waits:
# relay (the binary as its child), execve (the binary in its place) or
# alone (its own wait, no binary).
check_npm_signals() { # launcher, binary, way
	local launcher=$1 binary=$2 way=$3 out=$work/npm-signals.out cmd want got signal number i sleeping
	# What waits in the launcher's place: the runtime itself (node unless
	# runtime says), where it waits alone.
	as() { # command
		sleeping=waitsec
		[ "$1" = "$binary" ] || [ "$way" != alone ] || sleeping=${runtime:-node}
	}
	# Where it becomes the binary, the binary has the launcher's pid.
	as "$launcher"
	in_group "$launcher" 30 >"$out" 2>&1
	if [ "$way" = execve ] && [ "$sleeper" != "$job" ]; then
		die "npm launcher, execve: waitsec has pid $sleeper, not the launcher's $job"
	fi
	kill -TERM "$job"
	ended "$out"
	[ "$got" = "status 143, printed: " ] || die "npm launcher, $way, SIGTERM: $got"
	# A loop in a script, interrupted from its terminal: the whole group
	# gets SIGINT, and the loop stops only if waitsec died by it.
	for cmd in "$binary" "$launcher"; do
		as "$cmd"
		# shellcheck disable=SC2016 # the loop's own
		in_group bash -c 'for i in 1 2 3; do "$0" 30; echo "after $i"; done; echo ended' "$cmd" >"$out" 2>&1
		kill -INT -- "-$job"
		ended "$out"
		[ "$cmd" = "$binary" ] && want=$got
		[ "$want" = "status 130, printed: " ] || die "npm: the binary's own loop, SIGINT to its group: $want"
	done
	[ "$got" = "$want" ] || die "npm launcher, a loop and SIGINT to its group: $got; the binary: $want"
	echo "npm launcher, $way: a loop of waitsec 30, SIGINT to its group: $got, as the binary"

	# A SIGHUP as soon as the launcher listens, before waitsec has got to
	# its sleeping call: it gets there too.  Where the launcher becomes the
	# binary it listens to none: as soon as this shell's child has gone (a
	# shell's child that a SIGHUP ends runs the shell's exit trap).
	set -m
	env --default-signal "$launcher" 30 >"$out" 2>&1 &
	job=$!
	set +m
	if [ "$way" = execve ]; then
		until [ "$(readlink "/proc/$job/exe")" != "$(readlink /proc/$$/exe)" ]; do :; done
	else
		until_catching "$job" || die "npm launcher: never caught SIGHUP"
	fi
	kill -HUP "$job"
	i=0
	until_ended "$job" 2>/dev/null || i=$?
	[ "$i" -eq 0 ] || die "npm launcher, SIGHUP as it starts: still running: $(cat "$out")"
	ended "$out"
	if [ "$got" != "status 129, printed: " ] || pgrep -g "$job" -x waitsec >/dev/null; then
		die "npm launcher, SIGHUP as it starts: $got, waitsec: $(pgrep -g "$job" -x waitsec || echo gone)"
	fi
	echo "npm launcher, $way: SIGHUP as soon as it listens: $got, waitsec gone"

	# Deaths by real-time signals, which Node has no name for; SIGUSR1,
	# which Node keeps for its inspector; SIGPIPE and SIGXFSZ, which Node
	# ignores; SIGPWR, which Deno is not let listen to. To
	# waitsec, then to the launcher itself.
	for signal in 34 40 64 USR1 PIPE XFSZ PWR; do
		number=$signal
		[[ $number == [0-9]* ]] || number=$(kill -l "$signal")
		number=$((128 + number))
		for cmd in "$binary" "$launcher" launcher-alone; do
			as "$cmd"
			if [ "$cmd" = launcher-alone ]; then
				[ "$signal" = USR1 ] || continue
				in_group "$launcher" 30 >"$out" 2>&1
				kill -"$signal" "$job"
			else
				in_group "$cmd" 30 >"$out" 2>&1
				kill -"$signal" "$sleeper"
			fi
			i=0
			until_ended "$job" 2>/dev/null || i=$?
			[ "$i" -ne 1 ] || die "npm launcher, SIG$signal: it listens on $(listening "$job")"
			[ "$i" -ne 2 ] || die "npm launcher, SIG$signal: still running: $(cat "$out")"
			ended "$out"
			[ "$cmd" = "$binary" ] && want=$got
			[ "$want" = "status $number, printed: " ] || die "npm: the binary, SIG$signal: $want"
			[ "$got" = "$want" ] || die "npm launcher, SIG$signal to ${cmd##*/}: $got; the binary: $want"
		done
		echo "npm launcher, $way: SIG$signal: $got, as the binary, and no listening socket"
	done
}

# check_npm_deaths LAUNCHER BINARY WAY: each other signal whose default
# ends a process, sent to the launcher alone, ends it by that signal, as
# it ends the binary, and leaves no binary behind that holds the caller's
# output: each runs under a reader of its output to the end, as $(…) reads.
# Deno's runtime keeps a SIGSEGV or SIGBUS sent to it (its handler of stack
# overflows lets the first pass), and lets no script listen to SIGSEGV.
check_npm_deaths() { # launcher, binary, way
	local launcher=$1 binary=$2 way=$3 out=$work/npm-deaths.out cmd signal number target want got i sleeping
	local reader='import resource, subprocess, sys
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
r = subprocess.run(sys.argv[1:], stdout=subprocess.PIPE).returncode
print(f"signal {-r}" if r < 0 else f"status {r}")'
	for signal in ABRT SEGV BUS FPE ILL TRAP SYS XCPU XFSZ VTALRM PROF STKFLT IO PWR PIPE 40; do
		[ "${runtime:-node}" != deno ] || [[ $signal != SEGV && $signal != BUS ]] || continue
		for cmd in "$binary" "$launcher"; do
			sleeping=waitsec
			[ "$cmd" = "$binary" ] || [ "$way" != alone ] || sleeping=${runtime:-node}
			in_group python3 -c "$reader" "$cmd" 30 >"$out" 2>&1
			target=$(pgrep -P "$job")
			kill -"$signal" "$target"
			i=0
			until_ended "$job" 2>/dev/null || i=$?
			[ "$i" -eq 0 ] || die "npm launcher, $way, SIG$signal to ${cmd##*/}: still running$( [ "$i" -eq 1 ] && echo ", listening")"
			{ wait "$job"; } 2>/dev/null || true
			got=$(cat "$out")
			[ "$cmd" = "$binary" ] && want=$got
			number=$signal
			[[ $number == [0-9]* ]] || number=$(kill -l "$signal")
			[ "$want" = "signal $number" ] || die "npm: the binary, SIG$signal: $want"
			[ "$got" = "$want" ] || die "npm launcher, $way, SIG$signal to the launcher: $got; the binary: $want"
		done
	done
	echo "npm launcher, $way: SIGABRT … SIGPIPE and a real-time signal, each sent to the launcher, end it by that signal, as the binary, with nothing left that holds its output"
}
