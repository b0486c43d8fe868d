# release/repositories/upgrade.bash, sourced by release/repositories/check.bash: releases published over earlier ones, as apt, dnf and pacman clients upgrade from them.
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, keys, www, url, fpr, version and t_* are check-dist's
# shellcheck source=release/publish/check.bash
. "${BASH_SOURCE[0]%/*}/../publish/check.bash"
# shellcheck source=release/publish/refusals.bash
. "${BASH_SOURCE[0]%/*}/../publish/refusals.bash"

# The version that apt, dnf and pacman have installed in the roots PREFIX-*,
# nothing for one that has none (rpm says so on standard output).
installed() { # prefix
	printf '%s %s %s\n' "$(dpkg-query --admindir="$1-apt/var/lib/dpkg" -W -f '${Version}' waitsec 2>/dev/null)" \
	    "$(rpm --root "$1-dnf" -q --qf '%{VERSION}' waitsec 2>/dev/null | grep -v ' is not installed$')" \
	    "$(pacman_in "$1-pacman" -Q waitsec 2>/dev/null | sed 's/^waitsec //; s/-1$//')"
}

# A clone of the tree at VERSION, committed at TIME, to publish from.
release_clone() { # version, time: prints its path
	local clone=$work/release-$1-$2 current
	git clone -q "$root" "$clone"
	current=$(python3 -S "$clone/tools/facts.py" shell field Version)
	sed -i "s/^version = \"$current\"\$/version = \"$1\"/" "$clone/release/release.toml"
	sed -i "s/^## $current (/## $1 (/" "$clone/CHANGELOG.md"
	GIT_COMMITTER_DATE="@$2" git -C "$clone" -c user.name=check-dist -c user.email=check@waitsec.invalid \
	    commit -q -a --date="@$2" -m "$1, to upgrade from"
	echo "$clone"
}

# Before check-dist's two builds: each refusal, beside two older versions
# published in turn at URL into the same folder, the second installed by
# apt, dnf and pacman in roots of their own, and only indexed by three
# more; WAITSEC_PREVIOUS_DIST then names it for the builds, and a copy of
# it is made to stop dist over.
previous_release() {
	# The refusals beside the releases: each refused run ends before it
	# builds.
	(check_refusals >"$work/refusals.log" 2>&1) &
	local refusals=$!
	# signify opens its key without following a link: the builds name it
	# through one.
	ln -s "$WAITSEC_SIGNIFY_KEY" "$keys/linked.sec"
	export WAITSEC_SIGNIFY_KEY=$keys/linked.sec
	local r=$work/upgrade x y line when
	IFS=. read -r x y _ <<<"$(python3 -S "$root/tools/facts.py" shell field Version)"
	# Three releases of the line before this one, below it by any order.
	if [ "$y" -gt 0 ]; then line=$x.$((y - 1)); else line=$((x - 1)).99; fi
	# shellcheck disable=SC2034 # hotfix is for check_hotfix
	earliest=$line.1 older=$line.2 hotfix=$line.3
	when=$(git -C "$root" log -1 --format=%ct)
	# Two and one hour before the commit, after the keys; the second over
	# the first in the same folder, as the release steps say.
	(cd "$(release_clone "$earliest" $((when - 7200)))" && release/dist "$www/release") >/dev/null 2>"$work/previous.log" ||
	    die "dist $earliest: $(cat "$work/previous.log")"
	published "$earliest"
	(cd "$(release_clone "$older" $((when - 3600)))" && WAITSEC_PREVIOUS_DIST=$www/release release/dist "$www/release") \
	    >/dev/null 2>"$work/previous.log" || die "dist $older over $earliest: $(cat "$work/previous.log")"
	published "$older"
	wait "$refusals" || die "$(cat "$work/refusals.log")"
	cat "$work/refusals.log"
	target "$(host_target)"
	apt_root "$r-apt" "$t_deb" "$url"
	apt_root "$r-stale-apt" "$t_deb" "$url"
	dnf_root "$r-dnf" "$url/rpm/waitsec.repo"
	dnf_root "$r-stale-dnf" "$url/rpm/waitsec.repo"
	pacman_root "$r-pacman" "$t_pacman" "$url/arch/\$arch" "$url/arch/$t_pacman/waitsec.asc" "$fpr"
	pacman_root "$r-stale-pacman" "$t_pacman" "$url/arch/\$arch" "$url/arch/$t_pacman/waitsec.asc" "$fpr"
	{
		apt_in "$r-apt" update && apt_in "$r-apt" install waitsec && apt_in "$r-stale-apt" update &&
		    dnf_in "$r-dnf" "$t_rpm" install waitsec && dnf_in "$r-stale-dnf" "$t_rpm" makecache &&
		    pacman_in "$r-pacman" -Sy waitsec && pacman_in "$r-stale-pacman" -Sy
	} >"$r.log" 2>&1 || die "installing $older: $(cat "$r.log")"
	[ "$(installed "$r")" = "$older $older $older" ] || die "installed $older: $(installed "$r")"
	echo "$earliest, then $older over it: published at $url, $older installed by apt, dnf and pacman; three more clients read its indexes"
	check_damaged "$www/release"
	# Published over by the builds; a copy, to stop dist over.
	mv "$www/release" "$work/previous"
	export WAITSEC_PREVIOUS_DIST=$work/previous
	cp -a "$work/previous" "$work/pub"
}

# Once the builds are published over it: apt-get upgrade, dnf upgrade a
# day later and pacman -Syu bring the new version; the clients with the old
# indexes still install the older one; a hotfix of the older line,
# published last, changes no client.
check_upgrade() {
	local r=$work/upgrade
	target "$(host_target)"
	# dnf reads the repository again once its metadata is older than
	# metadata_expire (48 hours unless the .repo file says): here, as it
	# would a day and an hour later.
	{
		apt_in "$r-apt" update && apt_in "$r-apt" upgrade &&
		    FAKETIME_DONT_FAKE_MONOTONIC=1 dnf_later=25h dnf_in "$r-dnf" "$t_rpm" upgrade &&
		    pacman_in "$r-pacman" -Syu
	} >"$r.log" 2>&1 || die "upgrading to $version: $(cat "$r.log")"
	[ "$(installed "$r")" = "$version $version $version" ] ||
	    die "after apt-get upgrade, dnf upgrade and pacman -Syu: $(installed "$r"), not $version" "$(cat "$r.log")"
	for f in "$r-apt/usr/bin/waitsec" "$r-dnf/usr/bin/waitsec" "$r-pacman/root/usr/bin/waitsec"; do
		cmp "$f" "$work/tgz/$name-$t_triple/waitsec"
	done
	echo "$older to $version: apt-get update and upgrade, dnf upgrade a day later with no --refresh, pacman -Syu: each installs $version, the tarball's binary"
	{
		apt_in "$r-stale-apt" install waitsec && dnf_in "$r-stale-dnf" "$t_rpm" install waitsec &&
		    pacman_in "$r-stale-pacman" -S waitsec
	} >"$r.log" 2>&1 || die "installing from the old indexes: $(cat "$r.log")"
	[ "$(installed "$r-stale")" = "$older $older $older" ] ||
	    die "installed from the old indexes: $(installed "$r-stale")"
	echo "$older from the old indexes, after $version is published: apt, dnf and pacman still install it"
	check_hotfix
}
