# Sourced by the scripts: the package's facts, release/package.info, which
# CMake and release/sbom/make read too.  No address of the project's own exists
# yet, so there is no URL, and the maintainer's address is in the one
# domain reserved to say so.
#   package_field FIELD   a one-line field: Name, Summary, Maintainer, License
#   package_description deb|rpm
#                         the long description, as a Debian control file
#                         or an RPM spec wants it
# shellcheck shell=bash
package_info=$(dirname "${BASH_SOURCE[0]}")/../package.info

package_field() {
	sed -n "s/^$1: //p" "$package_info"
}

package_description() {
	case $1 in
	deb) sed -n '/^Description:/,$p' "$package_info" | tail -n +2 ;;
	rpm) sed -n '/^Description:/,$p' "$package_info" | tail -n +2 |
	    sed 's/^ //; s/^\.$//' ;;
	*) echo "package_description: deb or rpm" >&2; return 2 ;;
	esac
}
