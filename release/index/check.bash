# release/index/check.bash, sourced by release/check-dist: the index pages, as a person and uscan read them on a host that lists no folders.
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, site, dist, version, keys and install_servers are check-dist's

# The links of an index page, as the paths they name, one a line.
index_links() { # page
	python3 - "$1" <<'LINKS'
import html.parser, sys, urllib.parse
class Links(html.parser.HTMLParser):
    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if tag == "a" and name == "href":
                print(urllib.parse.unquote(value))
Links().feed(open(sys.argv[1], encoding="utf-8").read())
LINKS
}

# What the served site answers for each link of PAGE (its path under the
# site's address): a static host serves a folder's index.html, and no
# listing.
index_served() { # base address, page's folder under it, page
	local link status
	while read -r link; do
		status=$(curl -sS -o /dev/null -w '%{http_code}' --globoff "$1/$2$(python3 -c \
		    'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$link")")
		printf '%s %s\n' "$status" "$link"
	done < <(index_links "$3")
}

# A debian/ for uscan: the packaging that packaging-files writes for
# ADDRESS, in a clone of the commit, at Debian revision 1 of VERSION,
# trusting the OpenPGP key in KEY.
index_debian() { # address, version, key, folder
	local clone=$work/index-clone
	[ -d "$clone" ] || git clone -q "$root" "$clone"
	sed -i "s|^url = .*|url = \"$1\"|" "$clone/release/release.toml"
	bash "$clone/packaging/packaging-files"
	rm -rf "$4" && mkdir -p "$4"
	cp -R "$clone/packaging/debian" "$4/debian"
	cp "$3" "$4/debian/upstream/signing-key.asc"
	printf 'waitsec (%s-1) unstable; urgency=medium\n\n  * Initial release.\n\n -- %s  %s\n' \
	    "$2" "$(python3 -S "$clone/tools/facts.py" shell field Maintainer)" "$(date -u -R -d @0)" \
	    >"$4/debian/changelog"
}

check_index() {
	local page links files link status earlier v port base below tree=$work/index-debian
	local key=$work/index-key.asc other=$work/index-other.asc report
	for page in "$site/index.html" "$dist/index.html"; do
		tidy -q -e "$page" 2>"$work/index-tidy.log" || die "${page#"$site"/}: not valid HTML: $(cat "$work/index-tidy.log")"
	done
	# Names that HTML and URLs must escape come back from a page as they
	# were.
	local fixture=$work/index-fixture/9.9.9
	mkdir -p "$fixture/sub dir"
	: >"$fixture/a b&<c>\"'.txt" && : >"$fixture/sub dir/%41 é#?.txt"
	python3 "$root/release/index/page" version "$fixture" 'later;=+.sig'
	tidy -q -e "$fixture/index.html" 2>"$work/index-tidy.log" || die "a page of odd names: not valid HTML: $(cat "$work/index-tidy.log")"
	[ "$(index_links "$fixture/index.html")" = "$(printf '%s\n' "a b&<c>\"'.txt" 'later;=+.sig' "sub dir/%41 é#?.txt" ../)" ] ||
	    die "a page of odd names links other names:" "$(index_links "$fixture/index.html")"
	# Made without keys, a page names only the sums beside what is there.
	local unsigned=$work/index-unsigned/9.9.9
	mkdir -p "$unsigned"
	: >"$unsigned/waitsec-9.9.9.tar.gz"
	# shellcheck source=release/index/make.bash
	(. "$root/release/lib/signing.bash" && . "$root/release/index/make.bash" &&
	    out=$unsigned src=$root && make_index) || die "make_index, unsigned: failed"
	[ "$(index_links "$unsigned/index.html" | paste -s -d ' ')" = "SHA256SUMS waitsec-9.9.9.tar.gz ../" ] ||
	    die "an unsigned page links:" "$(index_links "$unsigned/index.html")"
	# The version's page names each of its files, and nothing else but the
	# page of every version.
	links=$(index_links "$dist/index.html" | grep -v -x '\.\./' | LC_ALL=C sort)
	files=$(cd "$dist" && find . -type f ! -path ./index.html -printf '%P\n' | LC_ALL=C sort)
	[ "$links" = "$files" ] ||
	    die "$version/index.html does not link exactly its folder's files:" "$(diff <(echo "$files") <(echo "$links") | grep '^[<>]')"
	index_links "$dist/index.html" | grep -q -x '\.\./' || die "$version/index.html: no link to every version"
	# The top page names each version's folder (the sums of one published
	# before there were pages), the latest one's among them, and the
	# repositories.
	links=$(index_links "$site/index.html")
	for v in $(cd "$site" && find . -mindepth 2 -maxdepth 2 -name SHA256SUMS -printf '%h\n' | cut -c 3-) \
	    "$(cat "$site/latest")" apt rpm arch; do
		link=$v/
		[ -f "$site/$v/index.html" ] || [ ! -f "$site/$v/SHA256SUMS" ] || link=$v/SHA256SUMS
		grep -q -x -F "$link" <<<"$links" || die "index.html: no link to $link"
	done
	# Each version folder that the site had before stays as it was
	# published, index.html or none.
	earlier=0
	for v in "${WAITSEC_PREVIOUS_DIST:-/nowhere}"/*/SHA256SUMS; do
		[ -f "$v" ] || continue
		v=${v%/SHA256SUMS}
		[ "${v##*/}" != "$version" ] || continue
		diff -r --no-dereference "$v" "$site/${v##*/}" >&2 || die "${v##*/}/: not as published before $version"
		earlier=$((earlier + 1))
	done
	# Served as a static host serves it: every link of both pages answers,
	# but for the repositories' addresses, which clients are given and a
	# static host has no page for.
	start_server "$work/index-port" "$work/index-http.log" python3 "$root/release/index/static" "$site" "$work/index-port"
	install_servers+=("$started")
	port=$(cat "$work/index-port")
	base=http://127.0.0.1:$port
	status=$(curl -sS -o /dev/null -w '%{http_code}' "$base/apt/")
	[ "$status" = 404 ] || die "the static server lists a folder with no index.html: $status"
	while read -r status link; do
		case $status:$link in
		200:* | 404:apt/ | 404:rpm/ | 404:arch/ | 404:arch/*/) ;;
		*) die "$link, from the page at $base/: $status" ;;
		esac
	done < <(index_served "$base" "" "$site/index.html"; index_served "$base" "$version/" "$dist/index.html")
	# uscan, from the Debian packaging made for that address, at a version
	# below this one: it finds this one through the pages and checks the
	# tarball by its signature; a key that did not sign is refused.
	gpg --homedir "$keys/release" --armor --export 2>/dev/null >"$key"
	gpg --homedir "$keys/other" --armor --export 2>/dev/null >"$other"
	below=$(cd "$site" && find . -mindepth 2 -maxdepth 2 -name SHA256SUMS -printf '%h\n' | cut -c 3- |
	    { cat; echo "$version"; } | sort -V | sed -n "/^${version//./\\.}\$/{x;p;q};h")
	below=${below:-0.1}
	index_debian "$base" "$below" "$key" "$tree/waitsec-$below"
	report=$(cd "$tree/waitsec-$below" && uscan --report --dehs 2>&1) || die "uscan --report: $report"
	{ grep -q "<upstream-version>$version</upstream-version>" <<<"$report" &&
	    grep -q '<status>newer package available</status>' <<<"$report"; } ||
	    die "uscan --report does not find $version:" "$report"
	mkdir "$tree/downloads"
	report=$(cd "$tree/waitsec-$below" && uscan --verbose --destdir "$tree/downloads" 2>&1) || die "uscan: $report"
	grep -q 'gpgv: Good signature' <<<"$report" || die "uscan: no good signature:" "$report"
	cmp "$tree/downloads/$name.tar.gz" "$dist/$name.tar.gz" || die "uscan: another tarball"
	cp "$other" "$tree/waitsec-$below/debian/upstream/signing-key.asc"
	rm -rf "$tree/downloads" && mkdir "$tree/downloads"
	# shellcheck disable=SC2016 # for the inner shell
	refused "uscan, with a key that did not sign" 'OpenPGP signature did not verify' \
	    bash -c 'cd "$1" && uscan --verbose --destdir "$2"' - "$tree/waitsec-$below" "$tree/downloads"
	index_debian "$base" "$version" "$key" "$tree/waitsec-$version"
	# (uscan's status is 1 when it finds nothing newer.)
	report=$(cd "$tree/waitsec-$version" && uscan --report --dehs 2>&1) || true
	grep -q '<status>up to date</status>' <<<"$report" || die "uscan --report at $version:" "$report"
	# With that address in release.toml, dist is for it alone: another is
	# refused before anything is built, the same one with its last slash
	# passes to the next refusal (an unreadable key, so that neither builds).
	git -C "$work/index-clone" -c user.name=check-dist -c user.email=check@waitsec.invalid commit -q -a -m "served at $base"
	refused "dist, for another address than release.toml's" "WAITSEC_RELEASE_URL is not $base, the address in release/release.toml" \
	    env WAITSEC_RELEASE_URL="$base/elsewhere" WAITSEC_SIGNIFY_KEY=/nowhere "$work/index-clone/release/dist" "$work/index-out"
	refused "dist, for release.toml's address" "WAITSEC_SIGNIFY_KEY" \
	    env WAITSEC_RELEASE_URL="$base/" WAITSEC_SIGNIFY_KEY=/nowhere "$work/index-clone/release/dist" "$work/index-out"
	[ ! -e "$work/index-out" ] || die "dist, refused, wrote $work/index-out"
	echo "index.html at the top and in $version/: valid HTML (tidy); $version's names its $(wc -l <<<"$files") files, the top one each version, $(cat "$site/latest") as the latest, and apt/, rpm/ and arch/; each link answers from a host that lists no folders; $earlier earlier folders as published; uscan, from debian/watch made for that address, finds $version above $below, checks its signature, refuses another key's, and at $version finds nothing newer"
}
