# release/lib/check.bash, sourced by release/check-dist: what the checks of every channel share.
# They read the driver's root, work, name and version.
#   die MESSAGE...        says so on standard error and fails
#   one_second WHAT CPU BINARY
#                         waitsec 1 from BINARY, natively or under the
#                         target's emulator on CPU: status 0, silent, at
#                         least a second; prints the milliseconds
#   start_server PORT-FILE LOG COMMAND...
#                         a server of the check's own on 127.0.0.1, for an
#                         hour at most, that writes its port to PORT-FILE
#                         once it listens; its pid in started
#   dos PATH              PATH as a Windows program under wine takes it
#   throwaway_key HOME TIME EXPIRY
#                         an Ed25519 OpenPGP key in the GnuPG home HOME,
#                         named by its last part, made at TIME, expiring
#                         after EXPIRY (never, or 2d); prints its fingerprint
#   make_keys DIR TIME    throw-away keys in DIR, made a day before TIME;
#                         prints the OpenPGP release key's fingerprint
# shellcheck shell=bash
# shellcheck disable=SC2154,SC2034 # work is the driver's, started is for it
die() { printf '%s\n' "$*" >&2; exit 1; }
one_second() { # what, CPU or nothing, binary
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
started=
start_server() { # port file, log, command...
	local _
	timeout 3600 "${@:3}" 2>"$2" &
	started=$!
	for _ in $(seq 100); do
		[ ! -s "$1" ] || return 0
		sleep 0.1
	done
	die "${4##*/} did not start: $(cat "$2")"
}

# Windows programs get Z: paths: a wine under qemu's -L sees its own root
# as /, and cannot map a Unix path to a drive.
dos() { printf 'Z:%s' "${1//\//\\}"; }

throwaway_key() { # home, time, expiry
	mkdir -m 700 "$1"
	gpg --homedir "$1" --batch --quiet --pinentry-mode loopback --passphrase '' \
	    --faked-system-time "$2!" --quick-generate-key \
	    "waitsec ${1##*/} key (check-dist, throw-away) <${1##*/}@waitsec.invalid>" ed25519 sign "$3" 2>/dev/null
	gpg --homedir "$1" --with-colons --list-keys 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}

# The same keys serve both builds: signify's, Ed25519 OpenPGP and RSA
# Authenticode signatures are deterministic.  The OpenPGP keys date from a
# day before TIME, the commit's, at which dist signs; the second, "other",
# is one that no client trusts.  The second build runs as nobody, who may
# read them.
make_keys() { # dir, time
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

# gpg in one of the throw-away homes.
keys_gpg() { # home, gpg arguments...
	gpg --homedir "$1" --batch --no-tty --quiet "${@:2}" 2>/dev/null
}
# The fingerprint of the one key in a file, as a user checks it.
fingerprint_of() { # key file
	gpg --homedir "${GNUPGHOME:?}" --show-keys --with-colons "$1" 2>/dev/null | awk -F: '$1 == "fpr" { print $10; exit }'
}
# Must fail, saying WHY: a client's refusal, with the line that says so.
refused() { # what, why (an extended regular expression), command...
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
# Each gpg-agent whose home is under DIR ends (dnf starts one in each
# root's var/cache/dnf/*/pubring), found by its command line; fails if one
# is left.
stop_agents() { # dir
	local pid home alive=() _
	for pid in $(pgrep -x gpg-agent); do
		# One that has ended since pgrep saw it has no command line.
		home=$({ tr '\0' '\n' <"/proc/$pid/cmdline"; } 2>/dev/null | sed -n '/^--homedir$/{n;p;q}') ||
		    continue
		case $home in "$1"/*) ;; *) continue ;; esac
		gpgconf --homedir "$home" --kill gpg-agent 2>/dev/null || true
		for _ in $(seq 50); do
			running "$pid" || break
			sleep 0.1
		done
		# One that gpgconf did not reach is told by its id.
		running "$pid" && kill "$pid" 2>/dev/null && sleep 1
		! running "$pid" || alive+=("$pid $home")
	done
	[ ${#alive[@]} -eq 0 ] || { printf 'a gpg-agent did not end: %s\n' "${alive[@]}" >&2; return 1; }
}
