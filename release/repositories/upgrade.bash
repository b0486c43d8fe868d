# release/repositories/upgrade.bash, sourced by release/repositories/check.bash: the releases that dist must refuse
# to make, and releases published over earlier ones.
#   previous_release   before check-dist's two builds: each refusal; then
#                      two older versions, published in turn at URL into
#                      the same folder, the second installed by apt, dnf
#                      and pacman in roots of their own, and only indexed
#                      by three more; dist stopped over that site in
#                      several ways; WAITSEC_PREVIOUS_DIST then names it
#                      for the builds
#   check_upgrade      once the builds are published over it: apt-get
#                      upgrade, dnf upgrade a day later and pacman -Syu
#                      bring the new version; the clients with the old
#                      indexes still install the older one; a hotfix of
#                      the older line, published last, changes no client
#   stop_agents DIR    ends every gpg-agent whose home is under DIR (dnf
#                      starts one in each root's var/cache/dnf/*/pubring),
#                      found by its command line, and fails if one is left
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, keys, www, url, fpr, version and t_* are check-dist's
# shellcheck source=release/publish/check.bash
. "${BASH_SOURCE[0]%/*}/../publish/check.bash"

# A dist run that must fail, saying LINE, with its folder as it was.
refused_dist() { # what, line, environment...
	local what=$1 line=$2 out=$work/refusals/out status=0
	shift 2
	rm -rf "$out"
	mkdir "$out"
	echo earlier >"$out/SHA256SUMS.sig"
	(cd "$work/refusals" && env "$@" bash release/dist "$out") >/dev/null 2>"$work/refused.err" || status=$?
	[ "$status" -ne 0 ] || die "dist, $what: accepted"
	grep -q -x -F -- "$line" "$work/refused.err" ||
	    die "dist, $what: failed, but without \"$line\":" "$(cat "$work/refused.err")"
	[ "$(ls -A "$out"; cat "$out/SHA256SUMS.sig")" = "$(printf 'SHA256SUMS.sig\nearlier')" ] ||
	    die "dist, $what: changed its folder before refusing: $(ls -A "$out")"
	echo "  refused, $what: $line"
}

check_refusals() {
	local past fpr_expired fpr_revoked fpr_two f
	past=$(($(date +%s) - 10 * 86400))
	# Keys that signed well ten days ago: one expired since, one revoked.
	fpr_expired=$(throwaway_key "$keys/expired" "$((past - 86400))" 2d)
	fpr_revoked=$(throwaway_key "$keys/revoked" "$((past - 86400))" never)
	sed 's/^:-----/-----/' "$keys/revoked/openpgp-revocs.d/$fpr_revoked.rev" |
	    gpg --homedir "$keys/revoked" --batch --quiet --import 2>/dev/null
	ln -s "$keys/none.sec" "$keys/dangling.sec"
	# Scripts in the working tree that would take any key: dist must use
	# the committed ones.
	git clone -q "$root" "$work/refusals"
	for f in lib/signing.bash publish/publish.bash; do
		printf '%s\n' 'signing_start() { :; }' 'publish_start() { :; }' >"$work/refusals/release/$f"
	done
	echo "dist refuses, before it writes a file, with its working tree's release/lib/signing.bash and release/publish/publish.bash uncommitted:"
	refused_dist "a key that has expired since" \
	    "dist: the key $fpr_expired has expired: no client would take its signatures" \
	    WAITSEC_GPG_HOME="$keys/expired" WAITSEC_GPG_KEY="$fpr_expired" SOURCE_DATE_EPOCH="$past"
	refused_dist "a key revoked since" \
	    "dist: the key $fpr_revoked is revoked: no client would take its signatures" \
	    WAITSEC_GPG_HOME="$keys/revoked" WAITSEC_GPG_KEY="$fpr_revoked" SOURCE_DATE_EPOCH="$past"
	# The revoked one as the second of two: each key is checked.
	fpr_two=$(throwaway_key "$keys/two" "$((past - 86400))" never)
	gpg --homedir "$keys/revoked" --batch --quiet --export-secret-keys "$fpr_revoked" 2>/dev/null |
	    gpg --homedir "$keys/two" --batch --quiet --import 2>/dev/null
	refused_dist "the second of two keys, revoked since" \
	    "dist: the key $fpr_revoked is revoked: no client would take its signatures" \
	    WAITSEC_GPG_HOME="$keys/two" WAITSEC_GPG_KEY="$fpr_two $fpr_revoked" SOURCE_DATE_EPOCH="$past"
	refused_dist "a signify key that is a dangling link" \
	    "dist: WAITSEC_SIGNIFY_KEY is not a signify key that can be read: $keys/dangling.sec" \
	    WAITSEC_SIGNIFY_KEY="$keys/dangling.sec"
	refused_dist "a certificate that is not there" "dist: cannot read $keys/none.pem" \
	    WAITSEC_AUTHENTICODE_CERT="$keys/none.pem"
	# A certificate that ended two days ago.
	faketime -f -3d openssl req -x509 -newkey rsa:3072 -nodes -days 1 -subj "/CN=waitsec check-dist, expired" \
	    -keyout "$keys/expired.key" -out "$keys/expired.pem" 2>/dev/null
	refused_dist "a certificate that has expired" \
	    "dist: the certificate $keys/expired.pem has expired or is not one" \
	    WAITSEC_AUTHENTICODE_CERT="$keys/expired.pem" WAITSEC_AUTHENTICODE_KEY="$keys/expired.key"
	refused_dist "a previous release that is not one" \
	    "dist: WAITSEC_PREVIOUS_DIST is not a published site (it has no latest): $keys" \
	    WAITSEC_PREVIOUS_DIST="$keys"
	local address
	while IFS='|' read -r what address; do
		refused_dist "an address with $what" \
		    "dist: WAITSEC_RELEASE_URL is not an http or https URL of printable ASCII" \
		    WAITSEC_RELEASE_URL="$(printf '%b' "$address")"
	done <<'ROWS'
a C0 control|http://127.0.0.1/a\x01b
DEL|http://127.0.0.1/a\x7fb
U+0085|http://127.0.0.1/a\xc2\x85b
U+2028|http://127.0.0.1/a\xe2\x80\xa8b
a space|http://127.0.0.1/a b
a quote|http://127.0.0.1/a"b
a scheme other than http(s)|file:///srv/release
ROWS
	# Public halves committed that the keys given do not match: a signify
	# key of another pair, then the OpenPGP key that no client trusts.
	local committed=$work/refusals/release/keys
	mkdir -p "$committed"
	signify-openbsd -G -n -p "$keys/mismatched.pub" -s "$keys/mismatched.sec"
	cp "$keys/mismatched.pub" "$committed/waitsec.pub"
	git -C "$work/refusals" add release/keys/waitsec.pub
	git -C "$work/refusals" -c user.name=check-dist -c user.email=check@waitsec.invalid \
	    commit -q -m "another signify key"
	refused_dist "a signify key that the committed waitsec.pub does not verify" \
	    "dist: WAITSEC_SIGNIFY_KEY's signatures do not verify with release/keys/waitsec.pub"
	git -C "$work/refusals" rm -q release/keys/waitsec.pub
	keys_gpg "$keys/other" --armor --export >"$committed/waitsec.asc"
	git -C "$work/refusals" add release/keys/waitsec.asc
	git -C "$work/refusals" -c user.name=check-dist -c user.email=check@waitsec.invalid \
	    commit -q -m "another OpenPGP key"
	refused_dist "an OpenPGP key that the committed waitsec.asc does not verify" \
	    "dist: the key $WAITSEC_GPG_KEY's signatures do not verify with release/keys/waitsec.asc"
}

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

# An ended agent whose parent has not reaped it yet has ended.
running() { [[ $(ps -o stat= -p "$1" | tr -d ' ') == [^Z]* ]]; }
# Each is told to end by its id at once (gpgconf cannot reach those whose
# socket is elsewhere), then waited for together.
stop_agents() { # dir
	local pid home found=() alive=() _
	for pid in $(pgrep -x gpg-agent); do
		# One that has ended since pgrep saw it has no command line.
		home=$({ tr '\0' '\n' <"/proc/$pid/cmdline"; } 2>/dev/null | sed -n '/^--homedir$/{n;p;q}') ||
		    continue
		case $home in "$1"/*) ;; *) continue ;; esac
		kill "$pid" 2>/dev/null || true
		found+=("$pid $home")
	done
	for _ in $(seq 50); do
		alive=()
		for pid in "${found[@]}"; do
			! running "${pid%% *}" || alive+=("$pid")
		done
		[ ${#alive[@]} -gt 0 ] || return 0
		sleep 0.1
	done
	printf 'a gpg-agent did not end: %s\n' "${alive[@]}" >&2
	return 1
}
