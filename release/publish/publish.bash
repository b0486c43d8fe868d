# release/publish/publish.bash, sourced by release/dist: the site is built in a folder of its own beside OUT, on the same file system, and put in place in one rename once it is whole and checked; OUT and the previous site are never written before.
# shellcheck shell=bash
# shellcheck disable=SC2154 # src is dist's
# shellcheck disable=SC2034 # publish_work is for dist
publish_out='' publish_previous='' publish_stage='' publish_stage_id='' publish_work='' publish_lock=''

# publish_folders OUT: before anything is written, refuses an OUT whose
# folder another user could write or replace; waits, saying so, for a dist
# that publishes beside OUT; removes what stopped runs left beside OUT;
# sets publish_work, this run's own folder beside it.
publish_folders() { # out
	local parent left why step
	parent=$(dirname "$1")
	# Once more when made: another user may have made it first.
	for step in before after; do
		why=$(publish_private "$parent") ||
		    { echo "dist: another user could write or replace OUT's folder: $why" >&2; return 2; }
		[ "$step" = after ] || mkdir -p "$parent"
	done
	# On the folder itself: no file that another run could miss.
	exec {publish_lock}<"$parent"
	if ! flock -n "$publish_lock"; then
		echo "dist: waiting for the dist that publishes into $parent to end" >&2
		flock "$publish_lock"
	fi
	for left in "$parent/.${1##*/}".{new,work}-* "$parent"/.dist-probe-*; do
		{ [ -d "$left" ] && ! [ -L "$left" ] && [ "$(stat -c %u -- "$left")" -eq "$EUID" ]; } || continue
		for why in "$left"/gnupg/*/ "$left"/gnupg/*/*/; do
			[ ! -d "$why" ] || gpgconf --homedir "${why%/}" --kill all 2>/dev/null || true
		done
		why=$(rm -rf -- "$left" 2>&1) ||
		    echo "dist: cannot remove $left, left by an earlier run: ${why%%$'\n'*}" >&2
	done
	publish_work=$(mktemp -d "$parent/.${1##*/}.work-XXXXXX")
}

# publish_private DIR: fails, saying why, where a user other than this one
# and root could write DIR, or move it or a folder above it away: each is
# this user's or root's, and neither all nor a group with another user in
# it may write DIR, nor a folder above unless it is sticky.
publish_private() { # dir
	local dir=$1 owner group mode user name
	while ! [ -e "$dir" ]; do dir=$(dirname "$dir"); done
	while :; do
		read -r owner group mode user name <<<"$(stat -c '%u %g %#a %U %G' -- "$dir")"
		if [ "$owner" -ne 0 ] && [ "$owner" -ne "$EUID" ]; then
			echo "$dir is $user's"
			return 1
		fi
		if [ "$dir" != "$1" ] && ((mode & 01000)); then
			:
		elif ((mode & 02)); then
			echo "all can write $dir"
			return 1
		elif ((mode & 020)) && ! publish_alone "$group"; then
			echo "the group $name, which has other users, can write $dir"
			return 1
		fi
		[ "$dir" != / ] || return 0
		dir=$(dirname "$dir")
	done
}
# No user but this one and root is in the group GID.
publish_alone() { # gid
	! { getent group "$1" | cut -d : -f 4 | tr , '\n'; getent passwd | awk -F : -v g="$1" '$4 == g { print $1 }'; } |
	    grep -q -v -x -e '' -e root -e "$(id -un)"
}

# publish_start OUT PREVIOUS: refuses, in one line and before anything is
# built, an OUT inside the previous site or one that cannot be replaced in
# one step, and a previous site that its own indexes and sums do not bear
# out; sets publish_stage, the new site's folder.
publish_start() { # out, previous site or nothing
	local out=$1 previous=$2 parent
	parent=$(dirname "$out")
	if [ -n "$previous" ]; then
		if ! previous=$(realpath -e -- "$previous") || ! [ -f "$previous/latest" ]; then
			echo "dist: WAITSEC_PREVIOUS_DIST is not a published site (it has no latest): $2" >&2
			return 2
		fi
		case $out/ in "$previous"/?*)
			echo "dist: OUT is inside WAITSEC_PREVIOUS_DIST, which it would replace: $out" >&2
			return 2 ;;
		esac
		case $previous/ in "$out"/?*)
			echo "dist: WAITSEC_PREVIOUS_DIST is inside OUT, which would replace it: $previous" >&2
			return 2 ;;
		esac
		# (signing_trust: the keys it is checked with, and what may be kept)
		python3 "$src/release/publish/verify" "$previous" "WAITSEC_PREVIOUS_DIST ($previous)" \
		    "$signing_trust" "$signing_trust/kept" || return 2
	elif [ -f "$out/latest" ]; then
		echo "dist: OUT is a published site: name it in WAITSEC_PREVIOUS_DIST to publish over it" >&2
		return 2
	fi
	if [ -e "$out" ] && [ "$out" != "$previous" ] && ! [ -f "$out/latest" ] &&
	    ! { [ -d "$out" ] && [ -z "$(ls -A "$out")" ]; }; then
		echo "dist: OUT is neither empty nor a published site: $out" >&2
		return 2
	fi
	if mountpoint -q "$out" 2>/dev/null; then
		echo "dist: OUT is a mount point, which no rename can replace: name a folder inside it" >&2
		return 2
	fi
	local why
	why=$(python3 "$src/release/publish/rename" probe "$parent" 2>&1) ||
	    { echo "dist: no atomic way to replace OUT on the file system of $parent: $why" >&2; return 2; }
	publish_stage=$(mktemp -d "$parent/.${out##*/}.new-XXXXXX")
	chmod 755 "$publish_stage"
	publish_stage_id=$(stat -c %d:%i -- "$publish_stage")
	publish_out=$out publish_previous=$previous
}

# The sorted sums of every file under DIR, to compare two folders by.
publish_sums() { # dir
	(cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort | while read -r f; do
		printf '%s %s\n' "$(sha256sum <"$f" | cut -c 1-64)" "$f"
	done)
}

# publish_versions VERSION: the earlier version folders, linked where they
# can be; refuses a VERSION published already with other bytes.
publish_versions() { # version
	local previous=$publish_previous dir differ
	publish_held || return
	[ -n "$previous" ] || return 0
	if [ -d "$previous/$1" ]; then
		differ=$(comm -3 <(publish_sums "$previous/$1" | LC_ALL=C sort) <(publish_sums "$publish_stage/$1" | LC_ALL=C sort) |
		    awk '{ print $NF }' | sort -u | paste -s -d ' ')
		[ -z "$differ" ] ||
		    { echo "dist: $1 is published already, with other bytes: $differ" >&2; return 2; }
	fi
	for dir in "$previous"/*/; do
		dir=${dir%/}
		{ [ -f "$dir/SHA256SUMS" ] && [ "${dir##*/}" != "$1" ]; } || continue
		# Linked where the file system can, as those bytes never change.
		cp -a -l "$dir" "$publish_stage/" 2>/dev/null ||
		    { rm -rf "${publish_stage:?}/${dir##*/}"; cp -a "$dir" "$publish_stage/"; }
	done
	# The files at the top that dist did not make, as verify found them.
	python3 "$src/release/publish/keep" "$signing_trust/kept" "$previous" "$publish_stage" top '' >/dev/null
}

# Writes latest, and install.sh of the version it names.
publish_latest() {
	local dir version highest=''
	publish_held || return
	for dir in "$publish_stage"/*/; do
		dir=${dir%/}
		[ -f "$dir/SHA256SUMS" ] || continue
		version=${dir##*/}
		if [ -z "$highest" ] || [ "$(vercmp "$version" "$highest")" -gt 0 ]; then
			highest=$version
		fi
	done
	echo "$highest" >"$publish_stage/latest"
	[ ! -f "$publish_stage/$highest/install.sh" ] ||
	    cp -p "$publish_stage/$highest/install.sh" "$publish_stage/install.sh"
}

# publish_held: fails, in one line, once the new site's folder is not the
# one that dist made (another took its place, and what it holds is not
# dist's to write through or remove).
publish_held() {
	[ -z "$publish_stage" ] || [ "$(stat -c %d:%i -- "$publish_stage" 2>/dev/null)" = "$publish_stage_id" ] ||
	    { echo "dist: the new site's folder was replaced while dist ran: $publish_stage; nothing is published" >&2
		publish_stage=''; return 2; }
}

# Checks the new site, then puts it at OUT; the site it replaces is then
# removed where it can be (the release is published either way).
publish_finish() {
	local old why
	publish_held || return
	python3 "$src/release/publish/verify" "$publish_stage" "the new site" "$signing_trust" || return 2
	publish_held || return
	if [ -e "$publish_out" ]; then
		# The old site takes the new one's place, to be removed.
		python3 "$src/release/publish/rename" exchange "$publish_stage" "$publish_out"
	else
		python3 "$src/release/publish/rename" new "$publish_stage" "$publish_out"
	fi
	old=$publish_stage publish_stage=''
	why=$(rm -rf -- "$old" 2>&1) ||
	    echo "dist: published; the site it replaced is left in $old (the next run removes it): ${why%%$'\n'*}" >&2
}

# Removes what is left of the new site (the exit trap).
publish_stop() {
	! publish_held || [ -z "$publish_stage" ] || rm -rf -- "$publish_stage"
	publish_stage=''
}
