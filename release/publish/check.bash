# release/publish/check.bash, sourced by release/repositories/upgrade.bash: publishing over a site loses nothing of it.
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, www, url, version and t_* are check-dist's
# shellcheck source=release/publish/stopped.bash
. "${BASH_SOURCE[0]%/*}/stopped.bash"

# site_listing DIR: every entry under DIR (type, mode, size, target or
# SHA-256), to compare a site byte for byte.
site_listing() {
	(cd "$1" && find . -printf '%y %m %s %P %l\n' | LC_ALL=C sort -k 4 | while read -r type mode size path link; do
		case $type in f) link=$(sha256sum <"$path" | cut -c 1-64) ;; d) size=- ;; esac
		echo "$type $mode $size $path $link"
	done)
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
	local r=$work/upgrade db status=0 left line
	# First $older again, from another commit: other bytes.
	site_listing "$www/release" >"$work/site.listing"
	(cd "$(release_clone "$older" $(($(date +%s) - 2)))" && WAITSEC_PREVIOUS_DIST=$www/release release/dist "$www/release") \
	    >/dev/null 2>"$work/again.log" || status=$?
	[ "$status" -ne 0 ] || die "dist $older again, with other bytes: accepted"
	grep -q "^dist: $older is published already, with other bytes: " "$work/again.log" ||
	    die "dist $older again, with other bytes: $(tail -n 3 "$work/again.log")"
	site_listing "$www/release" | cmp -s - "$work/site.listing" || die "dist $older again: the site changed"
	echo "  refused, $older again with other bytes: $(grep "^dist: $older is published" "$work/again.log")"
	# A file of the site it replaces that cannot be removed: published,
	# status 0, and the one line.
	chattr +i "$www/release/latest" || die "chattr +i: the file system of $www has no immutable files"
	status=0
	(cd "$(release_clone "$hotfix" $(($(date +%s) - 1)))" && WAITSEC_PREVIOUS_DIST=$www/release release/dist "$www/release") \
	    >/dev/null 2>"$work/hotfix.log" || status=$?
	left=$(compgen -G "$www/.release.new-*") || left=''
	chattr -i "$www/release/latest" ${left:+"$left/latest"} 2>/dev/null || true
	[ "$status" -eq 0 ] || die "dist $hotfix over $version, an immutable file in the old site: status $status: $(cat "$work/hotfix.log")"
	line="dist: published; the site it replaced is left in $left (the next run removes it): rm: cannot remove '$left/latest': Operation not permitted"
	{ [ -n "$left" ] && grep -q -x -F -- "$line" "$work/hotfix.log"; } || die "dist $hotfix over $version: without \"$line\": $(cat "$work/hotfix.log")"
	rm -rf "$left"
	echo "  $hotfix over a site whose latest is immutable: published, status 0: $line"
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
