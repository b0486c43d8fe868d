# release/lib/package.bash, sourced by the scripts: the release's facts, release/release.toml, which
# CMake and the Python scripts read too, through tools/facts.bash.
#   package_field FIELD   a one-line field: Name, Version, Summary,
#                         Maintainer, License
#   package_description deb|rpm
#                         the long description, as a Debian control file
#                         or an RPM spec wants it
#   release_documents [licences]
#                         the documents every package ships (or those that
#                         are licences), one a line, in the tarball's order
#   release_channel NAME  the presets a channel covers, one a line
#   release_channels      the release channels, one a line, in check-dist's order
# shellcheck shell=bash
# shellcheck source=tools/facts.bash
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/facts.bash"

package_field() {
	[ -n "${facts_field[$1]+set}" ] || { echo "package_field: no field $1" >&2; return 2; }
	printf '%s\n' "${facts_field[$1]}"
}

package_description() {
	case $1 in
	deb | rpm) printf '%s\n' "${facts_description[$1]}" ;;
	*) echo "package_description: deb or rpm" >&2; return 2 ;;
	esac
}

# shellcheck disable=SC2120
release_documents() {
	case ${1:-} in
	'') printf '%s\n' "${facts_documents[@]}" ;;
	licences) printf '%s\n' "${facts_licences[@]}" ;;
	*) echo "release_documents: licences or nothing" >&2; return 2 ;;
	esac
}

release_channel() {
	[ -n "${facts_channels[$1]+set}" ] || { echo "release_channel: no channel $1" >&2; return 2; }
	printf '%s\n' "${facts_channels[$1]}"
}

release_channels() { release_channel order; }
