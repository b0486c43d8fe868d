# release/publish/check.bash, sourced by release/repositories/upgrade.bash: publishing over a site loses nothing of it.
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, www, url, version and t_* are check-dist's

# site_listing DIR: every entry under DIR (type, mode, size, target or
# SHA-256), to compare a site byte for byte.
site_listing() {
	(cd "$1" && find . -printf '%y %m %s %P %l\n' | LC_ALL=C sort -k 4 | while read -r type mode size path link; do
		case $type in f) link=$(sha256sum <"$path" | cut -c 1-64) ;; d) size=- ;; esac
		echo "$type $mode $size $path $link"
	done)
}

# The private GnuPG homes that dist runs have left (a running one keeps
# its home locked), and the agents whose home is one.
dist_homes() {
	local home
	for home in "/tmp/waitsec-dist-$(id -u)"/*/; do
		home=${home%/}
		if [ -d "$home" ] && ! held "$home"; then echo "$home"; fi
	done | sort
}
# A home, or one inside it, of a run that still holds its lock.
held() { # home
	local base name
	base=/tmp/waitsec-dist-$(id -u)
	name=${1#"$base"/}
	name=${name%%/*}
	[ -e "$base/$name.lock" ] && ! flock -n "$base/$name.lock" true
}
home_agents() { # home
	pgrep -a -x gpg-agent | grep -F -- "--homedir $1 " || true
}
dist_agents() {
	local pid home
	pgrep -a -x gpg-agent | sed -n "s|^\([0-9]*\) .*--homedir \(/tmp/waitsec-dist-$(id -u)/[^ ]*\) .*|\1 \2|p" |
	    while read -r pid home; do
		held "$home" || echo "$pid $home"
	done | sort
}

# dist over PUB in a session of its own, started as a job of a shell without
# job control (which ignores SIGINT in it); SIGNAL to its group once SIGN
# holds.  The status in ended.
ended='' session=''
dist_stopped() { # pub, signal, sign (a command), what
	WAITSEC_PREVIOUS_DIST=$1 setsid bash "$root/release/dist" "$1" >"$work/stopped.log" 2>&1 &
	session=$!
	until $3; do
		kill -0 "$session" 2>/dev/null || die "dist ended before $4: $(cat "$work/stopped.log")"
		sleep 0.05
	done
	kill -s "$2" -- "-$session"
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

# check_interrupted PUB: dist over PUB (its own previous site) ended by
# SIGINT, SIGHUP, SIGKILL while the .rpms are signed, a full disk and
# SIGTERM at the very end: PUB as it was each time, no secret key copy and
# no agent left (the killed run's, by the next run).
check_interrupted() {
	local pub=$1 homes agents signal sign what killed='' home
	site_listing "$pub" >"$work/pub.listing"
	while read -r signal sign what; do
		homes=$(dist_homes)
		dist_stopped "$pub" "$signal" "$sign" "$what"
		# Stopped by the signal, as by Ctrl-C, not ended some other way.
		[ "$ended" -eq $((128 + $(kill -l "$signal"))) ] ||
		    die "dist, SIG$signal $what: status $ended: $(tail -n 3 "$work/stopped.log")"
		site_listing "$pub" | diff "$work/pub.listing" - >&2 || die "dist, SIG$signal $what: the site changed"
		home=$(comm -13 <(echo "$homes") <(dist_homes))
		if [ "$signal" = KILL ]; then
			killed=$home
		elif [ -n "$home" ]; then
			die "dist, SIG$signal $what: left its GnuPG home $home $(home_agents "$home")"
		fi
		echo "  dist over its own previous site, SIG$signal to its group $what: status $ended, the site as it was, byte for byte"
	done <<'ROWS'
INT source_made once the source tarball is made
HUP apt_made once the apt repository is begun
KILL rpms_signed while the .rpms are signed
ROWS
	[ -n "$killed" ] || die "SIGKILL left no GnuPG home: where did dist keep the key?"
	check_full_disk "$pub"
	{ [ ! -e "$killed" ] && [ -z "$(home_agents "$killed")" ]; } ||
	    die "the GnuPG home of the killed dist, or its agent, is left after a later run: $killed"
	echo "  the GnuPG home and agent that SIGKILL left were removed by the next run"
	homes=$(dist_homes)
	agents=$(dist_agents)
	dist_stopped "$pub" TERM site_checked "at the very end"
	[ "$ended" -eq 143 ] || die "dist, SIGTERM at the very end: status $ended: $(tail -n 3 "$work/stopped.log")"
	site_listing "$pub" | diff "$work/pub.listing" - >&2 || die "dist, SIGTERM at the very end: the site changed"
	home=$(comm -13 <(echo "$homes") <(dist_homes))
	[ -z "$home" ] || die "dist, SIGTERM at the very end: left its GnuPG home $home"
	[ -z "$(comm -13 <(echo "$agents") <(dist_agents))" ] || die "dist, SIGTERM at the very end: left a gpg-agent"
	echo "  dist over its own previous site, SIGTERM to its group at the very end: status $ended, the site as it was; no key copy, no agent left"
}

# The site on a file system too small for the next release.
check_full_disk() { # pub
	local disk=$work/disk size status=0
	mkdir -p "$disk"
	size=$(($(du -s -k "$1" | cut -f 1) + 256))
	# shellcheck disable=SC2016 # for the inner shell
	unshare --mount --propagation private bash -c '
	    mount -t tmpfs -o "size=$1k" tmpfs "$2" && cp -a "$3" "$2/pub" &&
	    { cd "$4" && WAITSEC_PREVIOUS_DIST=$2/pub bash release/dist "$2/pub" >"$5/disk.log" 2>&1; echo $? >"$5/disk.status"; } &&
	    cd "$2" && bash -c "$6; site_listing pub" >"$5/disk.listing"' - \
	    "$size" "$disk" "$1" "$root" "$work" "$(declare -f site_listing)" || die "the full disk: $(cat "$work/disk.log")"
	status=$(cat "$work/disk.status")
	[ "$status" -ne 0 ] || die "dist on a full disk: status 0"
	grep -q 'No space left on device' "$work/disk.log" || die "dist on a full disk: $(tail -n 3 "$work/disk.log")"
	diff "$work/pub.listing" "$work/disk.listing" >&2 || die "dist on a full disk: the site changed"
	echo "  dist over its own previous site on a file system with $size KiB: status $status, no space left, the site as it was, byte for byte"
}

# check_kept VERSION...: each earlier version's every file, fetched from
# the site, as when it was published; its winget and Scoop manifests valid
# against what is served.
check_kept() {
	local v f want got
	for v; do
		while read -r want f; do
			got=$(curl -fsS "$url/$v/$f" | sha256sum | cut -c 1-64)
			[ "$got" = "$want" ] || die "$url/$v/$f: not the bytes published with $v"
		done <"$work/published-$v"
		# shellcheck disable=SC2046 # the paths have no spaces
		"$root/release/manifests/check" "$root/release/manifests/schemas" "$www/release/$v/SHA256SUMS" \
		    "$www/release/$v/winget/manifests/w/waitsec/waitsec/$v" "$www/release/$v/scoop/waitsec.json" \
		    >/dev/null || die "the manifests of $v, against what is served"
		echo "$v, after $version: each of its $(wc -l <"$work/published-$v") files at $url/$v/ with the bytes it was published with; its winget and Scoop manifests hold"
	done
}
# published VERSION: what its folder holds, when it is published.
published() {
	(cd "$www/release/$1" && find . -type f -printf '%P\n' | sort | xargs sha256sum | sed 's/  / /') >"$work/published-$1"
}

# check_damaged SITE: a previous site with packages or signatures missing,
# or a file changed, is refused; an OUT inside it too.
check_damaged() {
	local copy=$work/damaged deb rpm sig zip line status=0
	rm -rf "$copy" "$work/damaged-out"
	cp -a -l "$1" "$copy"
	deb=$(cd "$copy" && find apt/pool -name '*.deb' | sort | head -n 1)
	rpm=$(cd "$copy" && find rpm -name '*.rpm' | sort | head -n 1)
	sig=$(cd "$copy" && find arch -name '*.pkg.tar.zst.sig' | sort | head -n 1)
	zip=$(cd "$copy" && find "$earliest" -name '*.zip' | sort | head -n 1)
	rm "$copy/$deb" "$copy/$rpm" "$copy/$sig"
	cp "$copy/$zip" "$work/changed.zip"
	printf X >>"$work/changed.zip"
	mv "$work/changed.zip" "$copy/$zip"
	line="dist: WAITSEC_PREVIOUS_DIST ($copy) is damaged: missing $deb, $rpm, $sig; not as signed or listed: $zip (by $earliest/SHA256SUMS)"
	while read -r what; do
		status=0
		case $what in
		damaged) WAITSEC_PREVIOUS_DIST=$copy bash "$root/release/dist" "$work/damaged-out" ;;
		inside) line="dist: OUT is inside WAITSEC_PREVIOUS_DIST, which it would replace: $1/$older"
		    WAITSEC_PREVIOUS_DIST=$1 bash "$root/release/dist" "$1/$older" ;;
		esac >/dev/null 2>"$work/damaged.err" || status=$?
		[ "$status" -ne 0 ] || die "dist, a previous site $what: accepted"
		grep -q -x -F -- "$line" "$work/damaged.err" ||
		    die "dist, a previous site $what: failed, but without \"$line\":" "$(cat "$work/damaged.err")"
		echo "  refused, a previous site $what: $line"
	done <<'ROWS'
damaged
inside
ROWS
	[ ! -e "$work/damaged-out" ] || die "dist, a damaged previous site: wrote its OUT"
}

# check_hotfix: the older version again from another commit, refused;
# then a hotfix of the line below the newest, published last: pacman, apt
# and dnf stay on the newest.
check_hotfix() {
	local r=$work/upgrade db status=0
	# First $older again, from another commit: other bytes.
	site_listing "$www/release" >"$work/site.listing"
	(cd "$(release_clone "$older" $(($(date +%s) - 2)))" && WAITSEC_PREVIOUS_DIST=$www/release release/dist "$www/release") \
	    >/dev/null 2>"$work/again.log" || status=$?
	[ "$status" -ne 0 ] || die "dist $older again, with other bytes: accepted"
	grep -q "^dist: $older is published already, with other bytes: " "$work/again.log" ||
	    die "dist $older again, with other bytes: $(tail -n 3 "$work/again.log")"
	site_listing "$www/release" | cmp -s - "$work/site.listing" || die "dist $older again: the site changed"
	echo "  refused, $older again with other bytes: $(grep "^dist: $older is published" "$work/again.log")"
	(cd "$(release_clone "$hotfix" $(($(date +%s) - 1)))" && WAITSEC_PREVIOUS_DIST=$www/release release/dist "$www/release") \
	    >/dev/null 2>"$work/hotfix.log" || die "dist $hotfix over $version: $(cat "$work/hotfix.log")"
	[ "$(cat "$www/release/latest")" = "$version" ] || die "after $hotfix: latest names $(cat "$www/release/latest")"
	db=$(tar -tzf "$www/release/arch/$t_pacman/waitsec.db.tar.gz" | grep '/$')
	[ "$db" = "waitsec-$version-1/" ] || die "after $hotfix: the pacman database names $db"
	for f in "apt/pool/main/w/waitsec/waitsec_${hotfix}_$t_deb.deb" "rpm/waitsec-$hotfix-1.$t_rpm.rpm" \
	    "arch/$t_pacman/waitsec-$hotfix-1-$t_pacman.pkg.tar.zst"; do
		[ -f "$www/release/$f" ] || die "after $hotfix: no $f"
	done
	pacman_root "$r-new-pacman" "$t_pacman" "$url/arch/\$arch" "$url/arch/$t_pacman/waitsec.asc" "$fpr"
	{
		apt_in "$r-apt" update && apt_in "$r-apt" upgrade &&
		    FAKETIME_DONT_FAKE_MONOTONIC=1 dnf_later=50h dnf_in "$r-dnf" "$t_rpm" upgrade &&
		    pacman_in "$r-pacman" -Syu && pacman_in "$r-new-pacman" -Sy waitsec
	} >"$r.log" 2>&1 || die "after $hotfix: $(cat "$r.log")"
	! grep -i 'is newer than' "$r.log" || die "after $hotfix: a client takes it for a downgrade"
	[ "$(installed "$r")" = "$version $version $version" ] || die "after $hotfix: $(installed "$r")"
	[ "$(installed "$r-new")" = "  $version" ] || die "after $hotfix, a new pacman client: $(installed "$r-new")"
	echo "$hotfix, published after $version: kept in apt/, rpm/ and arch/; latest and the pacman database name $version; apt-get upgrade, dnf upgrade and pacman -Syu keep $version, with no word of a newer one; a new pacman client installs $version"
}
