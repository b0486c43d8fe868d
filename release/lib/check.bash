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

# check_sums: SHA256SUMS and its signature.  The README's commands: SHA256SUMS in GNU form, read by GNU's sha256sum,
# shasum and busybox's sha256sum; the signify signature, which carries the
# same sums in BSD form, and the OpenPGP one.  A changed file fails each.
check_sums() {
	local file tool ring=$work/sums-key.gpg
	file=$(sed -n '1s/^[0-9a-f]\{64\}  //p' "$dist/SHA256SUMS")
	[ -n "$file" ] || die "SHA256SUMS is not in GNU form: $(head -n 1 "$dist/SHA256SUMS")"
	(cd "$dist" && sha256sum --strict --quiet -c SHA256SUMS && shasum -a 256 --quiet -c SHA256SUMS >/dev/null &&
	    busybox sha256sum -c SHA256SUMS >/dev/null) || die "SHA256SUMS: a tool does not verify it"
	for tool in sha256sum "shasum -a 256" "busybox sha256sum"; do
		# shellcheck disable=SC2086 # the tool's words
		(cd "$dist" && grep "  $file\$" SHA256SUMS | $tool -c - >/dev/null) || die "$tool -c, one file: fails"
	done
	cmp "$dist/waitsec.pub" "$keys/check.pub" || die "waitsec.pub: not the public half of the key that signed"
	(cd "$dist" && signify-openbsd -C -q -p waitsec.pub -x SHA256SUMS.sig) ||
	    die "signify -C: the signature or the files do not match"
	(cd "$dist" && signify-openbsd -C -q -p "$keys/check.pub" -x SHA256SUMS.sig "$file") ||
	    die "signify -C $file: fails"
	signify-openbsd -V -e -q -p "$keys/check.pub" -x "$dist/SHA256SUMS.sig" -m "$work/signed" ||
	    die "SHA256SUMS.sig does not verify"
	sed -E 's/^SHA256 \((.*)\) = ([0-9a-f]{64})$/\2  \1/' "$work/signed" | cmp - "$dist/SHA256SUMS" ||
	    die "SHA256SUMS.sig carries other sums than SHA256SUMS"
	gpg --homedir "$keys/release" --export 2>/dev/null >"$ring"
	gpgv --keyring "$ring" "$dist/SHA256SUMS.asc" "$dist/SHA256SUMS" 2>/dev/null || die "SHA256SUMS.asc does not verify"
	sed '3s/= ./= x/' "$dist/SHA256SUMS.sig" >"$work/tampered.sig"
	if signify-openbsd -V -e -q -p "$keys/check.pub" -x "$work/tampered.sig" -m "$work/signed" 2>/dev/null; then
		die "tampered sums verify"
	fi
	rm -rf "$work/sums-changed"
	cp -a "$dist" "$work/sums-changed"
	printf X >>"$work/sums-changed/$file"
	for tool in "sha256sum --quiet" "shasum -a 256 --quiet" "busybox sha256sum" "signify-openbsd -C -q -p $keys/check.pub -x"; do
		# shellcheck disable=SC2086 # the tool's words
		if (cd "$work/sums-changed" && case $tool in signify*) $tool SHA256SUMS.sig ;; *) $tool -c SHA256SUMS ;; esac) >/dev/null 2>&1; then
			die "${tool%% -*}: a changed $file passes"
		fi
	done
	echo "SHA256SUMS, in GNU form: sha256sum -c, shasum -a 256 -c and busybox sha256sum -c verify every file, and one file alone; signify -C with the published waitsec.pub and gpgv verify its signatures, which hold the same sums; a byte added to $file fails each, and tampered sums are refused"
}
