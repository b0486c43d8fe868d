# release/lib/authenticode.bash, sourced by release/lib/signing.bash: the Authenticode signatures, by the certificate that signing_start takes (signing_cert), time-stamped where WAITSEC_TSA_URL names an RFC 3161 server.
# shellcheck shell=bash
# shellcheck disable=SC2154 # signing_cert is signing.bash's
authenticode_tsa=''

# Reads WAITSEC_TSA_URL; refuses, in one line, one that is not an http(s)
# URL, and says in one line when there is none.
authenticode_start() {
	authenticode_tsa=${WAITSEC_TSA_URL:-}
	if [ -z "$authenticode_tsa" ]; then
		echo "dist: WAITSEC_TSA_URL names no time-stamping server: the Authenticode signatures carry no timestamp" >&2
	elif ! [[ $authenticode_tsa =~ ^https?://[!-~]+$ ]]; then
		echo "dist: WAITSEC_TSA_URL is not an http or https URL of printable ASCII" >&2
		return 2
	fi
}

# authenticode FILE: signs an exe or MSI in place, when there is a
# certificate.
authenticode() { # exe or msi, signed in place
	[ -n "$signing_cert" ] || return 0
	osslsigncode sign -certs "$signing_cert" -key "$WAITSEC_AUTHENTICODE_KEY" -h sha256 \
	    -n waitsec -time "$SOURCE_DATE_EPOCH" ${authenticode_tsa:+-ts "$authenticode_tsa"} \
	    -in "$1" -out "$1.signed" >/dev/null ||
	    { echo "dist: osslsigncode failed for $1" >&2; return 2; }
	chmod --reference="$1" "$1.signed"
	mv "$1.signed" "$1"
}
