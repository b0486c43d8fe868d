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
	check_planted "$www/release"
	# The indexes that a client reads just before the builds publish.
	cp "$www/release/rpm/repodata/repomd.xml" "$work/before-repomd.xml"
	cp "$www/release/apt/dists/stable/Release" "$work/before-Release"
	# What the builds must carry over as it is, and what they must not
	# publish: a file of the publisher's own at the top, and a key added to
	# each key file of the repositories.
	mkdir "$www/release/.well-known"
	echo "Contact: mailto:security@waitsec.invalid" >"$www/release/.well-known/security.txt"
	for f in "$www/release/rpm/RPM-GPG-KEY-waitsec" "$www"/release/arch/*/waitsec.asc; do
		keys_gpg "$keys/other" --armor --export >>"$f"
	done
	keys_gpg "$keys/other" --export >>"$www/release/apt/waitsec-archive-keyring.gpg"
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
	# What the indexes read just before name, served still: dnf's metadata
	# of the release before, apt's by hash.
	local sum path n=0
	while read -r sum path; do
		[ "$(curl -fsS "$url/$path" | sha256sum | cut -c 1-64)" = "$sum" ] || die "$url/$path: gone, or not as the index before named it"
		n=$((n + 1))
	done < <(sed -n 's|.*<checksum type="sha256">\(.*\)</checksum>.*|\1|p' "$work/before-repomd.xml" |
	    paste - <(sed -n 's|.*<location href="\(.*\)"/>.*|rpm/\1|p' "$work/before-repomd.xml") |
	    cat - <(sed -n '/^SHA256:$/,$s|^ \([0-9a-f]\{64\}\) *[0-9]* \(.*\)/\([^/]*\)$|\1 apt/dists/stable/\2/by-hash/SHA256/\1|p' "$work/before-Release"))
	echo "the indexes read just before $version: the $n files that the repomd.xml and Release before named, still served (dnf's metadata, apt's by hash)"
	[ "$(cat "$site/.well-known/security.txt")" = "Contact: mailto:security@waitsec.invalid" ] ||
	    die "the .well-known/security.txt of the site before is not kept"
	echo "the site before's own .well-known/security.txt kept; the key added to its key files not published"
	check_hotfix
}

# check_planted SITE: what one who can write the published site plants in
# a copy of it, each refused before dist writes a file, in one line that
# names it; then a folder as dist made them before the sums listed every
# file, still taken.
check_planted() {
	local copy=$work/planted out=$work/planted-out what plant why line status trust=$work/planted-trust other f
	target "$(host_target)"
	# shellcheck disable=SC2034 # for the rows
	other=$(keys_gpg "$keys/other" --with-colons --list-keys | awk -F: '$1 == "fpr" { print $10; exit }')
	mkdir -p "$work/sudo/DEBIAN"
	printf '%s\n' 'Package: sudo' 'Version: 99:1.0' 'Architecture: all' 'Maintainer: x <x@waitsec.invalid>' \
	    'Description: planted' >"$work/sudo/DEBIAN/control"
	while IFS='|' read -r what plant why; do
		# (linked: each row adds files or renames new ones over, never
		# writes into one)
		rm -rf "$copy" "$out"
		cp -a -l "$1" "$copy"
		(cd "$copy" && eval "$plant") >/dev/null 2>&1 || die "planting $what"
		line="dist: WAITSEC_PREVIOUS_DIST ($copy) is damaged: not as signed or listed: $(eval "echo \"$why\"")"
		status=0
		WAITSEC_PREVIOUS_DIST=$copy bash "$root/release/dist" "$out" >/dev/null 2>"$work/planted.err" || status=$?
		[ "$status" -ne 0 ] || die "dist, $what: accepted"
		grep -q -x -F -- "$line" "$work/planted.err" || die "dist, $what: failed, but without \"$line\":" "$(cat "$work/planted.err")"
		[ ! -e "$out" ] || die "dist, $what: wrote its OUT"
		echo "  refused, $what: $line"
	done <<'ROWS'
a sudo 99:1.0 in apt/pool/|mkdir -p apt/pool/main/s/sudo && dpkg-deb --root-owner-group -b "$work/sudo" apt/pool/main/s/sudo/sudo_99:1.0_all.deb|apt/pool/main/s/sudo/sudo_99:1.0_all.deb (listed by no signed index, nor signed by the release manager's keys)
an unsigned .rpm|cp "rpm/waitsec-$earliest-1.$t_rpm.rpm" "rpm/waitsec-0.1.0-1.$t_rpm.rpm" && rpmsign --delsign "rpm/waitsec-0.1.0-1.$t_rpm.rpm"|rpm/waitsec-0.1.0-1.$t_rpm.rpm (listed by no signed index, nor signed by the release manager's keys)
an .rpm signed by another key|f=rpm/waitsec-0.1.0-1.$t_rpm.rpm && cp "rpm/waitsec-$earliest-1.$t_rpm.rpm" "$f" && rpmsign --delsign "$f" && rpmsign --addsign --define "__gpg $(command -v gpg)" --define "_gpg_path $keys/other" --define "_gpg_name $other" --define "_gpg_sign_cmd_extra_args --batch --no-tty" "$f"|rpm/waitsec-0.1.0-1.$t_rpm.rpm (listed by no signed index, nor signed by the release manager's keys)
a pacman package signed by another key|f=arch/$t_pacman/waitsec-0.1.0-1-$t_pacman.pkg.tar.zst && cp "arch/$t_pacman/waitsec-$earliest-1-$t_pacman.pkg.tar.zst" "$f" && keys_gpg "$keys/other" --detach-sign -o "$f.sig" "$f"|arch/$t_pacman/waitsec-0.1.0-1-$t_pacman.pkg.tar.zst.sig (not signed by the release manager's keys alone)
a link to a root-only file in apt/pool/|ln -s /etc/shadow "apt/pool/main/w/waitsec/waitsec_0.1.0_$t_deb.deb"|apt/pool/main/w/waitsec/waitsec_0.1.0_$t_deb.deb (a link)
a link to a root-only file in a version folder|ln -s /etc/shadow "$earliest/notes.txt"|$earliest/notes.txt (a link)
a version folder re-signed by another key|keys_gpg "$keys/other" --armor --detach-sign -o - "$older/SHA256SUMS" >"$older/SHA256SUMS.asc.new" && mv "$older/SHA256SUMS.asc.new" "$older/SHA256SUMS.asc"|$older/SHA256SUMS.asc (not signed by the release manager's keys alone)
sums changed beside their signify signature, the OpenPGP one taken off|rm "$older/SHA256SUMS.asc" && echo planted >"$older/notes.txt" && { cat "$older/SHA256SUMS"; (cd "$older" && sha256sum notes.txt); } >sums.new && mv sums.new "$older/SHA256SUMS"|$older/SHA256SUMS.sig (not the release manager's signify key's, of these sums)
a file in no sums of its version folder|echo planted >"$older/notes.txt"|$older/notes.txt (in no $older/SHA256SUMS)
an earlier install.sh changed|{ cat "$earliest/install.sh"; echo 'echo planted'; } >install.sh.new && mv install.sh.new "$earliest/install.sh"|$earliest/install.sh (by $earliest/SHA256SUMS)
a top install.sh that is not the newest version's|{ cat install.sh; echo 'echo planted'; } >install.sh.new && mv install.sh.new install.sh|install.sh (not the installer of $older)
ROWS
	# Sums as dist made them before they listed every file: the packages.
	rm -rf "$copy" "$trust"
	cp -a -l "$1" "$copy"
	(
		cd "$copy/$earliest" && rm SHA256SUMS*
		sha256sum "waitsec-$earliest"[-.]* "waitsec_${earliest}"_* >SHA256SUMS
		sha256sum --tag "waitsec-$earliest"[-.]* "waitsec_${earliest}"_* >"$work/old-sums"
		signify-openbsd -S -e -s "$keys/check.sec" -m "$work/old-sums" -x SHA256SUMS.sig
		keys_gpg "$keys/release" --armor --detach-sign -o SHA256SUMS.asc SHA256SUMS
	)
	mkdir -m 700 "$trust"
	keys_gpg "$keys/release" --export | keys_gpg "$trust" --import
	keys_gpg "$trust" --export >"$trust/openpgp.gpg"
	cp "$keys/check.pub" "$trust/signify.pub"
	python3 "$root/release/publish/verify" "$copy" "a site of before" "$trust" >"$work/old.err" 2>&1 ||
	    die "a site whose sums list the packages alone: $(cat "$work/old.err")"
	f=$copy/$earliest/waitsec-$earliest.tar.gz
	{ cat "$f"; printf X; } >"$f.new" && mv "$f.new" "$f"
	line="dist: a site of before is damaged: not as signed or listed: $earliest/waitsec-$earliest.tar.gz (by $earliest/SHA256SUMS)"
	if python3 "$root/release/publish/verify" "$copy" "a site of before" "$trust" 2>"$work/old.err" ||
	    ! grep -q -x -F -- "$line" "$work/old.err"; then
		die "a site of before, a listed file changed: $(cat "$work/old.err")"
	fi
	echo "  taken, a folder whose sums list its packages alone (as dist made them before), its other files as they are; refused, one of them changed: $line"
}
