# release/publish/stopped.bash, sourced by release/publish/check.bash: dist stopped, beside a second one, with its new site replaced, and on a full disk, over its own previous site.
# shellcheck shell=bash
# shellcheck disable=SC2154 # root and work are check-dist's; site_listing is check.bash's

# What stopped dist runs left beside PUB (their new sites and work
# folders, with the GnuPG homes in them), and the agents of those homes.
# (dist is given a TMPDIR of the check's, which its helpers must not use)
leftovers() { compgen -G "${1%/*}/.${1##*/}.*-*" | sort || true; ls -A "$work/tmpdir"; }
left_agents() { pgrep -a -x gpg-agent | grep -F -- "--homedir ${1%/*}/.${1##*/}.work-" || true; }

# dist over PUB in a session of its own, started as a job of a shell without
# job control (which ignores SIGINT in it), once SIGN holds; SIGNAL to its
# group.  The status in ended.
ended='' session=''
dist_started() { # pub, sign (a command), what
	mkdir -p "$work/tmpdir"
	TMPDIR=$work/tmpdir WAITSEC_PREVIOUS_DIST=$1 setsid bash "$root/release/dist" "$1" >"$work/stopped.log" 2>&1 &
	session=$!
	until $2; do
		kill -0 "$session" 2>/dev/null || die "dist ended before $3: $(cat "$work/stopped.log")"
		sleep 0.05
	done
}
dist_stopped() { # pub, signal, sign, what
	dist_started "$1" "$3" "$4"
	kill -s "$2" -- "-$session"
	dist_ended
}
# dist into PUB, not told that it is its previous site.
refused_over() { (cd "$root" && exec env -u WAITSEC_PREVIOUS_DIST TMPDIR="$work/tmpdir" bash release/dist "$1"); }
dist_ended() {
	ended=0
	# (without the shell's word on how it ended)
	{ wait "$session"; } 2>/dev/null || ended=$?
	# and every process of its group gone, the last that held its lock
	while pgrep -s "$session" >/dev/null; do sleep 0.05; done
}
# The signs, in the new site that dist builds beside the previous one.
staged() { compgen -G "$work/.pub.new-*/$1" >/dev/null; }
source_made() { staged "*/waitsec-*.tar.gz"; }
apt_made() { staged apt/dists; }
# From the first .rpm on, each is signed as soon as it is made.
rpms_signed() { staged "*/waitsec-*-1.*.rpm"; }
site_checked() { pgrep -s "$session" -f 'publish/verify .*/\.pub\.new-' >/dev/null; }
building() { compgen -G "$work/.pub.work-*/build-*.log" >/dev/null; }

# check_interrupted PUB: dist over PUB (its own previous site) ended by
# SIGINT, SIGHUP, SIGKILL while the .rpms are signed, SIGTERM at the very
# end and a full disk: PUB as it was each time, nothing left beside it
# (what the killed run left, by the next run); a second dist into PUB
# waits for the first; a new site replaced while dist builds, refused.
check_interrupted() {
	local pub=$1 signal sign what killed work_size
	site_listing "$pub" >"$work/pub.listing"
	while read -r signal sign what; do
		dist_stopped "$pub" "$signal" "$sign" "$what"
		# Stopped by the signal, as by Ctrl-C, not ended some other way.
		[ "$ended" -eq $((128 + $(kill -l "$signal"))) ] ||
		    die "dist, SIG$signal $what: status $ended: $(tail -n 3 "$work/stopped.log")"
		site_listing "$pub" | diff "$work/pub.listing" - >&2 || die "dist, SIG$signal $what: the site changed"
		killed=$(leftovers "$pub")
		if [ "$signal" != KILL ] && [ -n "$killed" ]; then
			die "dist, SIG$signal $what: left $killed $(left_agents "$pub")"
		fi
		echo "  dist over its own previous site, SIG$signal to its group $what: status $ended, the site as it was, byte for byte"
	done <<'ROWS'
INT source_made once the source tarball is made
HUP apt_made once the apt repository is begun
KILL rpms_signed while the .rpms are signed
ROWS
	{ [ -n "$killed" ] && [ -n "$(left_agents "$pub")" ]; } || die "SIGKILL left no work folder and agent: where did dist keep the key?"
	# The next run removes them first, though it then refuses PUB.
	! refused_over "$pub" 2>/dev/null || die "dist over a site not named its previous one: accepted"
	{ [ -z "$(leftovers "$pub")" ] && [ -z "$(left_agents "$pub")" ]; } ||
	    die "what the killed dist left, or its agent, is there after a later run: $(leftovers "$pub") $(left_agents "$pub")"
	echo "  the new site, work folder, GnuPG home and agent that SIGKILL left were removed by the next run"
	check_waits "$pub"
	check_replaced "$pub"
	dist_started "$pub" site_checked "at the very end"
	# What its work folder holds by then: the full disk below has room
	# for that, not for the new site.
	work_size=$(du -s -k -c "${pub%/*}/.${pub##*/}".work-* | tail -n 1 | cut -f 1)
	kill -s TERM -- "-$session"
	dist_ended
	[ "$ended" -eq 143 ] || die "dist, SIGTERM at the very end: status $ended: $(tail -n 3 "$work/stopped.log")"
	site_listing "$pub" | diff "$work/pub.listing" - >&2 || die "dist, SIGTERM at the very end: the site changed"
	{ [ -z "$(leftovers "$pub")" ] && [ -z "$(left_agents "$pub")" ]; } ||
	    die "dist, SIGTERM at the very end: left $(leftovers "$pub") $(left_agents "$pub")"
	echo "  dist over its own previous site, SIGTERM to its group at the very end: status $ended, the site as it was; no key copy, no agent left"
	check_full_disk "$pub" "$work_size"
}

# A second dist into PUB while one builds there: it waits, saying so, and
# once the first is stopped, goes on (to refuse PUB, which it is not told
# is its previous site).
check_waits() { # pub
	local second status line="dist: waiting for the dist that publishes into ${1%/*} to end"
	dist_started "$1" source_made "once the source tarball is made"
	refused_over "$1" >/dev/null 2>"$work/second.log" &
	second=$!
	until grep -q -x -F -- "$line" "$work/second.log"; do
		kill -0 "$second" 2>/dev/null || die "a second dist into the same OUT did not wait: $(cat "$work/second.log")"
		sleep 0.05
	done
	kill -0 "$session" 2>/dev/null || die "the first dist ended before the second waited: $(cat "$work/stopped.log")"
	kill -s INT -- "-$session"
	dist_ended
	status=0
	wait "$second" || status=$?
	{ [ "$status" -eq 2 ] && [ "$(tail -n 1 "$work/second.log")" = \
	    "dist: OUT is a published site: name it in WAITSEC_PREVIOUS_DIST to publish over it" ]; } ||
	    die "the second dist, once the first was stopped: status $status: $(cat "$work/second.log")"
	site_listing "$1" | diff "$work/pub.listing" - >&2 || die "two dists at once: the site changed"
	echo "  a second dist into the same OUT while one builds: \"$line\"; once the first is stopped, it goes on"
}

# The new site's folder replaced while dist builds, by another user's with
# a link named latest: refused, nothing written through it, nor removed.
check_replaced() { # pub
	local stage line status=0
	echo secret >"$work/secret"
	chmod 600 "$work/secret"
	dist_started "$1" building "while it builds"
	kill -s STOP -- "-$session"
	stage=$(compgen -G "${1%/*}/.${1##*/}.new-*")
	mv "$stage" "$work/replaced"
	mkdir "$stage"
	ln -s "$work/secret" "$stage/latest"
	chown -h -R nobody "$stage"
	kill -s CONT -- "-$session"
	dist_ended
	line="dist: the new site's folder was replaced while dist ran: $stage; nothing is published"
	{ [ "$ended" -ne 0 ] && grep -q -x -F -- "$line" "$work/stopped.log"; } ||
	    die "dist, its new site replaced: status $ended: $(tail -n 3 "$work/stopped.log")"
	{ [ "$(cat "$work/secret")" = secret ] && [ "$(readlink "$stage/latest")" = "$work/secret" ]; } ||
	    die "dist, its new site replaced: wrote through the link, or removed it"
	site_listing "$1" | diff "$work/pub.listing" - >&2 || die "dist, its new site replaced: the site changed"
	rm -rf "$stage" "$work/replaced" "$work/secret"
	echo "  refused, the new site's folder replaced while dist builds: $line"
}

# The site on a file system too small for the next release.
check_full_disk() { # pub, KiB of the work folder beside it
	local disk=$work/disk size status=0
	mkdir -p "$disk"
	size=$(($(du -s -k "$1" | cut -f 1) + $2 + 256))
	# shellcheck disable=SC2016 # for the inner shell
	unshare --mount --propagation private bash -c '
	    mount -t tmpfs -o "size=$1k,mode=755" tmpfs "$2" && cp -a "$3" "$2/pub" &&
	    { cd "$4" && WAITSEC_PREVIOUS_DIST=$2/pub bash release/dist "$2/pub" >"$5/disk.log" 2>&1; echo $? >"$5/disk.status"; } &&
	    cd "$2" && bash -c "$6; site_listing pub" >"$5/disk.listing"' - \
	    "$size" "$disk" "$1" "$root" "$work" "$(declare -f site_listing)" || die "the full disk: $(cat "$work/disk.log")"
	status=$(cat "$work/disk.status")
	[ "$status" -ne 0 ] || die "dist on a full disk: status 0"
	grep -q -i 'no space left on device' "$work/disk.log" || die "dist on a full disk: $(tail -n 3 "$work/disk.log")"
	diff "$work/pub.listing" "$work/disk.listing" >&2 || die "dist on a full disk: the site changed"
	echo "  dist over its own previous site on a file system with $size KiB: status $status, no space left, the site as it was, byte for byte"
}

