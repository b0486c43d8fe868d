# release/sbom/check.bash, sourced by release/check-dist: the SBOMs beside the release files.
#   check_sbom
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, name, version and t_* are the driver's

# An SBOM beside every release file, naming that file's digest, listed in
# SHA256SUMS; each valid under CycloneDX's strict validator.  The keys and
# the installer link nothing.
check_sbom() {
	local f sboms
	for f in "$dist"/*; do
		[ -f "$f" ] || continue
		case $f in *.cdx.json | *.asc | */SHA256SUMS* | */waitsec.pub | */install.sh) continue ;; esac
		grep -q "\"content\": \"$(sha256sum "$f" | cut -d ' ' -f 1)\"" "$f.cdx.json" ||
		    die "${f##*/}.cdx.json does not name the file's SHA-256"
		grep -q -x "[0-9a-f]\{64\}  ${f##*/}.cdx.json" "$dist/SHA256SUMS" || die "SHA256SUMS lacks ${f##*/}.cdx.json"
	done
	node "$root/release/sbom/validator/validate.js" "$dist"/*.cdx.json || die "an SBOM is not valid CycloneDX 1.6"
	sboms=("$dist"/*.cdx.json)
	echo "SBOMs: ${#sboms[@]}, one beside each file, valid CycloneDX 1.6 (strict)"
}
