# release/lib/package.bash, sourced by the scripts: the release's facts, release/release.toml, which CMake and the Python scripts read too, through tools/facts.bash.
# shellcheck shell=bash
# shellcheck source=tools/facts.bash
. "$(dirname "${BASH_SOURCE[0]}")/../../tools/facts.bash"

package_field() { # field: Name, Version, Summary, Maintainer, License or URL, one line
	[ -n "${facts_field[$1]+set}" ] || { echo "package_field: no field $1" >&2; return 2; }
	printf '%s\n' "${facts_field[$1]}"
}

package_description() { # deb|rpm: the long description, as a Debian control file or an RPM spec wants it
	case $1 in
	deb | rpm) printf '%s\n' "${facts_description[$1]}" ;;
	*) echo "package_description: deb or rpm" >&2; return 2 ;;
	esac
}

# shellcheck disable=SC2120
release_documents() { # [licences]: the documents every package ships (or its licences), one a line, in the tarball's order
	case ${1:-} in
	'') printf '%s\n' "${facts_documents[@]}" ;;
	licences) printf '%s\n' "${facts_licences[@]}" ;;
	*) echo "release_documents: licences or nothing" >&2; return 2 ;;
	esac
}

release_channel() { # name: the presets a channel covers, one a line
	[ -n "${facts_channels[$1]+set}" ] || { echo "release_channel: no channel $1" >&2; return 2; }
	printf '%s\n' "${facts_channels[$1]}"
}

# The release channels, one a line, in the order dist makes and check-dist checks them.
release_channels() { release_channel order; }
