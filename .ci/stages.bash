# .ci/stages.bash, sourced by .ci/run: runs each stage, and each job a stage
# starts, in a process group of its own, so that a failure stops all of it
# and says which stage failed first.  The caller sets prefix (a folder of
# its own, with logs/ in it) and defines stage_NAME for each stage.
# shellcheck shell=bash
# shellcheck disable=SC2154 # prefix is the caller's
stage_groups=() stage_names=() busy=() spawned=() spawned_names=() spawn_limit=8

# TERM to each PID's process group (a stage's busy loops with it), a wait
# for its leader, whose traps stop what it started, then KILL to whatever
# of the group is left.
stop_groups() { # pid...
	local pid
	for pid; do kill -TERM -- "-$pid" 2>/dev/null || :; done
	for pid; do wait "$pid" 2>/dev/null || :; done
	for pid; do kill -KILL -- "-$pid" 2>/dev/null || :; done
}
stop_busy() {
	[ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true
	busy=()
}

# spawn NAME COMMAND... runs COMMAND in the background, at most
# spawn_limit at once, its output and time kept; reap waits for them all,
# says each one's time and shows the output of each that failed.
spawn() {
	local name=$1 status=0 start
	shift
	while [ "$(jobs -rp | wc -l)" -ge "$spawn_limit" ]; do wait -n || :; done
	start=$SECONDS
	set -m
	{
		"$@" >"$prefix/logs/$name" 2>&1 || status=$?
		echo "$status $((SECONDS - start))" >"$prefix/logs/$name.status"
	} &
	set +m
	spawned+=("$!")
	spawned_names+=("$name")
}
reap() {
	local i name status seconds failed=()
	for i in "${!spawned[@]}"; do wait "${spawned[$i]}" || :; done
	for name in "${spawned_names[@]}"; do
		read -r status seconds <"$prefix/logs/$name.status"
		echo "  $name: $seconds s"
		[ "$status" = 0 ] && continue
		cat "$prefix/logs/$name"
		failed+=("$name")
	done
	spawned=() spawned_names=()
	[ ${#failed[@]} -eq 0 ] || { echo "failed: ${failed[*]}"; return 1; }
}
# What a stage leaves when it ends before its reap: each job stopped, and
# the end of its log shown.
stop_spawned() {
	local i name
	[ ${#spawned[@]} -gt 0 ] || return 0
	stop_groups "${spawned[@]}"
	for i in "${!spawned[@]}"; do
		name=${spawned_names[$i]}
		[ ! -e "$prefix/logs/$name.status" ] || continue
		echo "  $name: stopped; the end of its log:"
		tail -n 20 "$prefix/logs/$name"
	done
	spawned=() spawned_names=()
}

# run_stage NAME starts stage_NAME in a process group of its own; a
# failing stage is written to $prefix/failed, and one that runs beside
# the rest (BESIDE set) signals the run to stop.
run_stage() { # name, beside or nothing
	set -m
	(
		stage=$1 beside=${2:-} start=$SECONDS
		trap 'status=$?; stop_spawned; stage_ended "$status" "$stage" "$beside"' EXIT
		echo "== $stage"
		"stage_$stage"
		echo "== $stage: $((SECONDS - start)) s"
	) &
	set +m
	stage_groups+=("$!") stage_names+=("$1")
}
stage_ended() { # status, name, beside or nothing
	[ "$1" -ne 0 ] || return 0
	# TERM is the run stopping it.
	[ "$1" -ne 143 ] || { echo "== $2: stopped"; return 0; }
	echo "== $2: failed"
	echo "$2" >>"$prefix/failed"
	[ -z "$3" ] || kill -USR1 "$$" 2>/dev/null || :
}

# On the way out: every stage still running stopped, the logs of those
# that ran beside shown, and the first to fail named.
stages_finish() {
	local status=$? i
	trap '' USR1 INT TERM HUP
	[ "$status" -eq 0 ] || stop_groups "${stage_groups[@]}"
	for i in "${!stage_names[@]}"; do
		[ ! -e "$prefix/logs/stage-${stage_names[$i]}" ] || cat "$prefix/logs/stage-${stage_names[$i]}"
	done
	if [ -s "$prefix/failed" ]; then
		echo ".ci/run: $(head -n 1 "$prefix/failed") failed first"
	fi
	rm -rf "$prefix"
	exit "$status"
}
stages_trap() {
	trap stages_finish EXIT
	trap 'exit 1' USR1
	trap 'exit 130' INT
	trap 'exit 143' TERM
	trap 'exit 129' HUP
}
