# Sourced by the scripts: the release's facts, release/release.toml, which
# CMake and the Python scripts read too, through tools/facts.py.
#   package_field FIELD   a one-line field: Name, Summary, Maintainer, License
#   package_description deb|rpm
#                         the long description, as a Debian control file
#                         or an RPM spec wants it
#   release_documents [licences]
#                         the documents every package ships (or those that
#                         are licences), one a line, in the tarball's order
#   release_channel NAME  the presets a channel covers, one a line
# shellcheck shell=bash
package_facts=$(dirname "${BASH_SOURCE[0]}")/../../tools/facts.py

package_field() {
	python3 -S "$package_facts" shell field "$1"
}

package_description() {
	case $1 in
	deb | rpm) python3 -S "$package_facts" shell description "$1" ;;
	*) echo "package_description: deb or rpm" >&2; return 2 ;;
	esac
}

# shellcheck disable=SC2120
release_documents() {
	python3 -S "$package_facts" shell documents "${1:-}"
}

release_channel() {
	python3 -S "$package_facts" shell channel "$1"
}
