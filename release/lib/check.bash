# release/lib/check.bash, sourced by release/check-dist and release/check-rotation: what the
# checks of every channel share, beside tools/checks.bash, whose die and throwaway_key they use.
# shellcheck shell=bash
# shellcheck disable=SC2154,SC2034 # work is the driver's, started is for it
# shellcheck source=tools/checks.bash
. "${BASH_SOURCE[0]%/*}/../../tools/checks.bash"

# one_second WHAT CPU BINARY: waitsec 1 from BINARY, natively or under the
# target's emulator on CPU: status 0, silent, at least a second; prints
# the milliseconds.
one_second() {
	local start output ms
	start=$(date +%s%N)
	output=$(env ${2:+QEMU_CPU=$2} ${t_emulator:+"$t_emulator"} "$3" 1 2>&1) ||
	    die "$1: waitsec 1 failed${2:+ on $2}"
	ms=$((($(date +%s%N) - start) / 1000000))
	if [ -n "$output" ] || [ "$ms" -lt 1000 ]; then
		die "$1: waitsec 1 took $ms ms${2:+ on $2}, printed: $output"
	fi
	echo "$ms"
}
# start_server PORT-FILE LOG COMMAND...: a server of the check's own on
# 127.0.0.1, for an hour at most, that writes its port to PORT-FILE once
# it listens; its pid in started.
started=
start_server() {
	local _
	timeout 3600 "${@:3}" 2>"$2" &
	started=$!
	for _ in $(seq 100); do
		[ ! -s "$1" ] || return 0
		sleep 0.1
	done
	die "${4##*/} did not start: $(cat "$2")"
}

# dos PATH: PATH as a Windows program under wine takes it, a Z: path: a
# wine under qemu's -L sees its own root as /, and cannot map a Unix path
# to a drive.
dos() { printf 'Z:%s' "${1//\//\\}"; }

# The same keys serve both builds: signify's, Ed25519 OpenPGP and RSA
# Authenticode signatures are deterministic.  The OpenPGP keys date from a
# day before TIME, the commit's, at which dist signs; the second, "other",
# is one that no client trusts.  The second build runs as nobody, who may
# read them.
# make_keys DIR TIME: throw-away keys in DIR, made a day before TIME;
# prints the OpenPGP release key's fingerprint.
make_keys() {
	local fpr
	mkdir "$1"
	signify-openbsd -G -n -c "check-dist, throw-away" -p "$1/check.pub" -s "$1/check.sec"
	fpr=$(throwaway_key "$1/release" "$(($2 - 86400))" never)
	throwaway_key "$1/other" "$(($2 - 86400))" never >/dev/null
	openssl req -x509 -newkey rsa:3072 -nodes -days 36500 -subj "/CN=waitsec check-dist test CA" \
	    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
	    -keyout "$1/ca.key" -out "$1/ca.pem" 2>/dev/null
	openssl req -newkey rsa:3072 -nodes -subj "/CN=waitsec check-dist code signing" \
	    -keyout "$1/code.key" -out "$1/code.csr" 2>/dev/null
	printf '%s\n' basicConstraints=critical,CA:FALSE keyUsage=critical,digitalSignature \
	    extendedKeyUsage=codeSigning >"$1/code.ext"
	openssl x509 -req -in "$1/code.csr" -CA "$1/ca.pem" -CAkey "$1/ca.key" -CAcreateserial \
	    -days 36500 -extfile "$1/code.ext" -out "$1/code.pem" 2>/dev/null
	cat "$1/code.pem" "$1/ca.pem" >"$1/chain.pem"
	chown -R nobody:nogroup "$1"
	echo "$fpr"
}

# keys_gpg HOME ARGS...: gpg in one of the throw-away homes.
keys_gpg() {
	gpg --homedir "$1" --batch --no-tty --quiet "${@:2}" 2>/dev/null
}
# fingerprint_of FILE: the fingerprint of the one key in FILE, as a user
# checks it.
fingerprint_of() {
	gpg --homedir "${GNUPGHOME:?}" --show-keys --with-colons "$1" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}
# refused WHAT WHY COMMAND...: COMMAND must fail, saying WHY (an extended
# regular expression): a client's refusal, with the line that says so.
refused() {
	local what=$1 why=$2 output
	shift 2
	if output=$("$@" 2>&1); then
		die "$what: accepted" "$output"
	fi
	grep -q -E "$why" <<<"$output" || die "$what: failed, but not for /$why/:" "$output"
	printf '  refused, %s: %s\n' "$what" "$(grep -E -m 1 "$why" <<<"$output" | sed 's/^ *//')"
}

# An ended agent whose parent has not reaped it yet has ended.
running() { [[ $(ps -o stat= -p "$1" | tr -d ' ') == [^Z]* ]]; }
# stop_agents DIR: each gpg-agent whose home is under DIR ends (dnf starts
# one in each root's var/cache/dnf/*/pubring), found by its command line,
# told by its id at once (gpgconf cannot reach those whose socket is
# elsewhere) and waited for together; fails if one is left.
stop_agents() {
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
