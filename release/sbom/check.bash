# release/sbom/check.bash, sourced by release/check-dist: the SBOMs beside the release files.
#   check_sbom
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, name, version and t_* are the driver's
# shellcheck source=release/sbom/files.bash
. "$root/release/sbom/files.bash"

# An SBOM beside every release file, naming that file's digest, listed in
# SHA256SUMS; each valid under CycloneDX's strict validator.  The keys, the
# installer and the page link nothing.
check_sbom() {
	local f sboms
	for f in "$dist"/*; do
		[ -f "$f" ] || continue
		case $f in *.cdx.json | *.asc | */SHA256SUMS* | */waitsec.pub | */waitsec.gpg | */install.sh | */index.html) continue ;; esac
		grep -q "\"content\": \"$(sha256sum "$f" | cut -d ' ' -f 1)\"" "$f.cdx.json" ||
		    die "${f##*/}.cdx.json does not name the file's SHA-256"
		grep -q -x "[0-9a-f]\{64\}  ${f##*/}.cdx.json" "$dist/SHA256SUMS" || die "SHA256SUMS lacks ${f##*/}.cdx.json"
	done
	node "$root/release/sbom/validator/validate.js" "$dist"/*.cdx.json || die "an SBOM is not valid CycloneDX 1.6"
	sboms=("$dist"/*.cdx.json)
	echo "SBOMs: ${#sboms[@]}, one beside each file, valid CycloneDX 1.6 (strict)"
	sbom_linked
}

# Each binary's SBOM names what that binary links: the packages that this
# machine's toolchains link for its target, found as dist finds them but
# from a configure of the check's own, each with its version and licence.
sbom_linked() {
	local preset cfg=$work/sbom-configured pairs=()
	for preset in $(targets); do
		cmake -S "$root" -B "$cfg/build/$preset" --preset "$preset" -DBUILD_TESTING=OFF >"$cfg.log" 2>&1 ||
		    die "sbom: configuring $preset: $(tail -n 5 "$cfg.log")"
	done
	# shellcheck source=release/lib/linked.bash
	(src=$cfg && . "$root/release/lib/linked.bash" &&
	    for preset in $(targets); do linked "$preset" "$cfg/linked-$preset"; done) ||
	    die "sbom: what the builds link cannot be found"
	# shellcheck disable=SC2317 # called by sbom_files
	pair() { pairs+=("$dist/$1.cdx.json" "$(IFS=:; echo "${*:2}")"); } # SBOM's file, the listings it must name
	sbom_files "$cfg" pair
	python3 - "${pairs[@]}" <<'PY' || die "sbom: an SBOM does not name what its binary links"
import json, sys
bad = False
args = sys.argv[1:]
for sbom, listings in zip(args[::2], args[1::2]):
    want = set()
    for listing in filter(None, listings.split(":")):
        for line in open(listing, encoding="utf-8"):
            package, version, arch, licence, _ = line.rstrip("\n").split("\t")
            want.add((package, version, licence))
    with open(sbom, encoding="utf-8") as f:
        named = {(c["name"], c["version"], c["licenses"][0]["expression"])
                 for c in json.load(f)["components"] if c["type"] == "library"}
    if named != want:
        bad = True
        print(f"{sbom.rsplit('/', 1)[-1]}: names {sorted(named)}, the binary links {sorted(want)}")
sys.exit(1 if bad else 0)
PY
	echo "SBOMs: each names what its binaries link, as this machine's toolchains link it: $((${#pairs[@]} / 2)) files"
}
