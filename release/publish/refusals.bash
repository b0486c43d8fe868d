# release/publish/refusals.bash, sourced by release/repositories/upgrade.bash: the releases that dist must refuse to make, each refused before it writes a file.
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work and keys are check-dist's

# A dist run that must fail, saying LINE, with OUT and its folder as they
# were: OUT is refused_out (by default a folder of its own), and dist runs
# under the command refused_by, if any; what it said is in refused.err.
refused_out='' refused_by=()
refused_dist() { # what, line, environment...
	local what=$1 line=$2 out=${refused_out:-$work/refusals/out} status=0 beside
	shift 2
	rm -rf "$out"
	mkdir "$out"
	echo earlier >"$out/SHA256SUMS.sig"
	beside=$(ls -A "${out%/*}")
	(cd "$work/refusals" && "${refused_by[@]}" env "$@" bash release/dist "$out") </dev/null >/dev/null 2>"$work/refused.err" ||
	    status=$?
	[ "$status" -ne 0 ] || die "dist, $what: accepted"
	grep -q -x -F -- "$line" "$work/refused.err" ||
	    die "dist, $what: failed, but without \"$line\":" "$(cat "$work/refused.err")"
	[ "$(ls -A "$out"; cat "$out/SHA256SUMS.sig")" = "$(printf 'SHA256SUMS.sig\nearlier')" ] ||
	    die "dist, $what: changed its folder before refusing: $(ls -A "$out")"
	[ "$(ls -A "${out%/*}")" = "$beside" ] || die "dist, $what: left beside OUT: $(ls -A "${out%/*}")"
	echo "  refused, $what: $line"
}

check_refusals() { # each key, address and previous site that dist refuses, with its line
	local past fpr_expired fpr_revoked fpr_two f
	past=$(($(date +%s) - 10 * 86400))
	# Keys that signed well ten days ago: one expired since, one revoked.
	fpr_expired=$(throwaway_key "$keys/expired" "$((past - 86400))" 2d)
	fpr_revoked=$(throwaway_key "$keys/revoked" "$((past - 86400))" never)
	sed 's/^:-----/-----/' "$keys/revoked/openpgp-revocs.d/$fpr_revoked.rev" |
	    gpg --homedir "$keys/revoked" --batch --quiet --import 2>/dev/null
	ln -s "$keys/none.sec" "$keys/dangling.sec"
	# Scripts in the working tree that would take any key: dist must use
	# the committed ones.
	git clone -q "$root" "$work/refusals"
	for f in lib/signing.bash publish/publish.bash; do
		printf '%s\n' 'signing_start() { :; }' 'publish_start() { :; }' >"$work/refusals/release/$f"
	done
	echo "dist refuses, before it writes a file, with its working tree's release/lib/signing.bash and release/publish/publish.bash uncommitted:"
	refused_dist "a key that has expired since" \
	    "dist: the key $fpr_expired has expired: no client would take its signatures" \
	    WAITSEC_GPG_HOME="$keys/expired" WAITSEC_GPG_KEY="$fpr_expired" SOURCE_DATE_EPOCH="$past"
	refused_dist "a key revoked since" \
	    "dist: the key $fpr_revoked is revoked: no client would take its signatures" \
	    WAITSEC_GPG_HOME="$keys/revoked" WAITSEC_GPG_KEY="$fpr_revoked" SOURCE_DATE_EPOCH="$past"
	# The revoked one as the second of two: each key is checked.
	fpr_two=$(throwaway_key "$keys/two" "$((past - 86400))" never)
	gpg --homedir "$keys/revoked" --batch --quiet --export-secret-keys "$fpr_revoked" 2>/dev/null |
	    gpg --homedir "$keys/two" --batch --quiet --import 2>/dev/null
	refused_dist "the second of two keys, revoked since" \
	    "dist: the key $fpr_revoked is revoked: no client would take its signatures" \
	    WAITSEC_GPG_HOME="$keys/two" WAITSEC_GPG_KEY="$fpr_two $fpr_revoked" SOURCE_DATE_EPOCH="$past"
	refused_dist "a signify key that is a dangling link" \
	    "dist: WAITSEC_SIGNIFY_KEY is not a signify key that can be read: $keys/dangling.sec" \
	    WAITSEC_SIGNIFY_KEY="$keys/dangling.sec"
	refused_dist "a certificate that is not there" "dist: cannot read $keys/none.pem" \
	    WAITSEC_AUTHENTICODE_CERT="$keys/none.pem"
	# A certificate that ended two days ago.
	faketime -f -3d openssl req -x509 -newkey rsa:3072 -nodes -days 1 -subj "/CN=waitsec check-dist, expired" \
	    -keyout "$keys/expired.key" -out "$keys/expired.pem" 2>/dev/null
	refused_dist "a certificate that has expired" \
	    "dist: the certificate $keys/expired.pem has expired or is not one" \
	    WAITSEC_AUTHENTICODE_CERT="$keys/expired.pem" WAITSEC_AUTHENTICODE_KEY="$keys/expired.key"
	refused_dist "a previous release that is not one" \
	    "dist: WAITSEC_PREVIOUS_DIST is not a published site (it has no latest): $keys" \
	    WAITSEC_PREVIOUS_DIST="$keys"
	local address
	while IFS='|' read -r what address; do
		refused_dist "an address with $what" \
		    "dist: WAITSEC_RELEASE_URL is not an http or https URL of printable ASCII" \
		    WAITSEC_RELEASE_URL="$(printf '%b' "$address")"
	done <<'ROWS'
a C0 control|http://127.0.0.1/a\x01b
DEL|http://127.0.0.1/a\x7fb
U+0085|http://127.0.0.1/a\xc2\x85b
U+2028|http://127.0.0.1/a\xe2\x80\xa8b
a space|http://127.0.0.1/a b
a quote|http://127.0.0.1/a"b
a scheme other than http(s)|file:///srv/release
ROWS
	while IFS='|' read -r what address; do
		refused_dist "an http address of $what" \
		    "dist: WAITSEC_RELEASE_URL is http:// to ${address#*@}, which is not this machine: clients would take keys and the installer from it unchecked; use https://" \
		    WAITSEC_RELEASE_URL="http://$address/release"
	done <<'ROWS'
another host|example.com
a name that begins as loopback|127.0.0.1.example.com
loopback as a user name|localhost@example.com
an address beside loopback's|128.0.0.1
another IPv6 address|[::2]:8080
ROWS
	# Loopback in the clear, then, is taken, up to the next refusal.
	for address in http://localhost:8080 http://127.1.2.3 'http://[::1]:80' https://example.com; do
		refused_dist "a previous release that is not one, at $address" \
		    "dist: WAITSEC_PREVIOUS_DIST is not a published site (it has no latest): $keys" \
		    WAITSEC_RELEASE_URL="$address/release" WAITSEC_PREVIOUS_DIST="$keys"
	done
	check_folders
	check_versions
	check_passphrase "$past"
	# Public halves committed that the keys given do not match: a signify
	# key of another pair, then the OpenPGP key that no client trusts.
	local committed=$work/refusals/release/keys
	mkdir -p "$committed"
	signify-openbsd -G -n -p "$keys/mismatched.pub" -s "$keys/mismatched.sec"
	cp "$keys/mismatched.pub" "$committed/waitsec.pub"
	git -C "$work/refusals" add release/keys/waitsec.pub
	git -C "$work/refusals" -c user.name=check-dist -c user.email=check@waitsec.invalid \
	    commit -q -m "another signify key"
	refused_dist "a signify key that the committed waitsec.pub does not verify" \
	    "dist: WAITSEC_SIGNIFY_KEY's signatures do not verify with release/keys/waitsec.pub"
	git -C "$work/refusals" rm -q release/keys/waitsec.pub
	keys_gpg "$keys/other" --armor --export >"$committed/waitsec.asc"
	git -C "$work/refusals" add release/keys/waitsec.asc
	git -C "$work/refusals" -c user.name=check-dist -c user.email=check@waitsec.invalid \
	    commit -q -m "another OpenPGP key"
	refused_dist "an OpenPGP key that the committed waitsec.asc does not verify" \
	    "dist: the key $WAITSEC_GPG_KEY's signatures do not verify with release/keys/waitsec.asc"
}

# OUT where another user could write or replace its folder: refused before
# a file is written.
check_folders() {
	local at=$work/refusals-at
	while IFS='|' read -r what mode owner why; do
		rm -rf "$at"
		mkdir -p "$at/above/folder"
		chmod "${mode%/*}" "$at/above"
		chmod "${mode#*/}" "$at/above/folder"
		chown "$owner" "$at/above/folder"
		refused_out=$at/above/folder/out refused_dist "an OUT whose $what" \
		    "dist: another user could write or replace OUT's folder: ${why//@/$at/above}"
	done <<'ROWS'
folder all can write, sticky|755/1777|root:root|all can write @/folder
folder all can write|755/777|root:root|all can write @/folder
folder's group, with another user, can write|755/775|root:nogroup|the group nogroup, which has other users, can write @/folder
folder is another user's|755/755|nobody:root|@/folder is nobody's
folder's folder all can write, not sticky|777/755|root:root|all can write @
ROWS
	rm -rf "$at"
	# The folder where dist kept its GnuPG homes, made first by another
	# user: in a /tmp of its own, with this check's folder bound back in.
	# shellcheck disable=SC2016 # for the inner shell
	refused_by=(unshare --mount --propagation private bash -c 'exec 9<"$1" && mount -t tmpfs tmpfs /tmp &&
	    mkdir -p "$1" && mount -c --bind /proc/self/fd/9 "$1" && install -d -o nobody -m 700 "/tmp/waitsec-dist-$EUID" &&
	    shift && exec "$@"' - "$work")
	refused_dist "a previous release that is not one, once another user has made /tmp/waitsec-dist-$EUID" \
	    "dist: WAITSEC_PREVIOUS_DIST is not a published site (it has no latest): $keys" WAITSEC_PREVIOUS_DIST="$keys"
	refused_by=()
}

# Versions of another shape than MAJOR.MINOR.PATCH, committed: refused
# before anything is built.
check_versions() {
	local v refusals=$work/refusals count=0
	for v in 01.5.0 1.05.0 1.5.0.1 1.5 1.5.0-rc1; do
		sed -i "s/^version = \".*\"\$/version = \"$v\"/" "$refusals/release/release.toml"
		git -C "$refusals" -c user.name=check-dist -c user.email=check@waitsec.invalid \
		    commit -q -m "version $v" release/release.toml
		count=$((count + 1))
		refused_dist "the version $v" \
		    "dist: release.toml's version is not MAJOR.MINOR.PATCH, numbers without leading zeros: $v"
	done
	git -C "$refusals" checkout -q "HEAD~$count" -- release/release.toml
	git -C "$refusals" -c user.name=check-dist -c user.email=check@waitsec.invalid \
	    commit -q -m "the version again" release/release.toml
}

# A key with a passphrase: refused where it cannot be asked; a hang-up or
# SIGINT while pinentry asks ends dist, its gpg and agents, and leaves no
# key copy; typed once, it signs the whole release. A key that expires
# within 30 days warns.
check_passphrase() { # time the keys signed at
	local past=$1 locked=$keys/locked fpr said f
	mkdir -m 700 "$locked"
	gpg --homedir "$locked" --batch --quiet --pinentry-mode loopback --passphrase check-dist \
	    --faked-system-time "$((past - 86400))!" --quick-generate-key \
	    "waitsec locked key (check-dist, throw-away) <locked@waitsec.invalid>" ed25519 sign never 2>/dev/null
	fpr=$(keys_gpg "$locked" --with-colons --list-keys | awk -F : '$1 == "fpr" { print $10; exit }')
	refused_dist "a key with a passphrase, standard input not a terminal" \
	    "dist: the key $fpr has a passphrase, and standard input is not a terminal to ask it on" \
	    WAITSEC_GPG_HOME="$locked" WAITSEC_GPG_KEY="$fpr" SOURCE_DATE_EPOCH="$past" GPG_TTY=/dev/tty
	# On a terminal of its own: without GPG_TTY, then with it, hung up
	# once pinentry asks.
	local out=$work/refusals/out beside ended line tty v
	rm -rf "$out"
	mkdir "$out"
	beside=$(ls -A "$work/refusals")
	for f in unset HUP INT type:check-dist; do
		# (the terminal sets GPG_TTY, when it is set, to its own)
		tty=(GPG_TTY=set)
		[ "$f" != unset ] || tty=(-u GPG_TTY)
		ended=$(cd "$work/refusals" && env "${tty[@]}" WAITSEC_GPG_HOME="$locked" WAITSEC_GPG_KEY="$fpr" \
		    SOURCE_DATE_EPOCH="$past" TERM=xterm python3 "$root/release/publish/terminal" "$work/terminal.log" \
		    "enter the passphrase" "${f/unset/HUP}" bash release/dist "$out" | paste -s -d ' ')
		[ "$(ls -A "$work/refusals")" = "$beside" ] || die "dist on a terminal, $f: left $(ls -A "$work/refusals")"
		case $f in
		type:*)
			# Asked once, at the start: every signature of the release made.
			v=$(cat "$out/latest" 2>/dev/null) || v=''
			keys_gpg "$locked" --armor --export >"$keys/locked.asc"
			gpg --dearmor <"$keys/locked.asc" >"$keys/locked.gpg"
			mkdir -p "$keys/locked-rpm"
			rpm --root "$keys/locked-rpm" --initdb && rpm --root "$keys/locked-rpm" --import "$keys/locked.asc"
			{ [ "$ended" = "asked 1 status 0 after 0" ] && [ -n "$v" ] &&
			    gpgv --keyring "$keys/locked.gpg" "$out/$v/SHA256SUMS.asc" "$out/$v/SHA256SUMS" 2>/dev/null &&
			    rpm --root "$keys/locked-rpm" -K "$out/rpm/waitsec-$v-1.x86_64.rpm" | grep -q ': digests signatures OK$'; } ||
			    die "dist, a key with a passphrase typed on its terminal: $ended" "$(tr -d '\r' <"$work/terminal.log" | tail -n 3)"
			echo "  dist, a key with a passphrase typed once on its terminal, as pinentry asks at the start: status 0, the sums and the .rpms signed"
			continue ;;
		esac
		[ -z "$(ls -A "$out")" ] || die "dist on a terminal, $f: wrote $(ls -A "$out")"
		case $f in
		unset)
			line="dist: the key $fpr has a passphrase, and GPG_TTY names no terminal to ask it on (export GPG_TTY=\$(tty))"
			{ [[ $ended == "status 2 "* ]] && tr -d '\r' <"$work/terminal.log" | grep -q -x -F -- "$line"; } ||
			    die "dist on a terminal, without GPG_TTY: $ended, without \"$line\": $(tr -d '\r' <"$work/terminal.log")"
			echo "  refused, a key with a passphrase, on a terminal but without GPG_TTY: $line" ;;
		*)
			# At once: not when pinentry, spinning on the closed terminal,
			# gives up a minute later.
			{ [[ $ended =~ ^signal\ $f\ after\ ([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -lt 30 ]; } ||
			    die "dist, SIG$f while pinentry asks: $ended" "$(tr -d '\r' <"$work/terminal.log" | tail -n 3)"
			! pgrep -a -f -- "--homedir $work/refusals/.out.work-" || die "dist, SIG$f while pinentry asks: left the agents above"
			echo "  dist, SIG$f (its terminal hung up, or to its group) while pinentry asks for the passphrase: ended by it ${BASH_REMATCH[1]} s after, with its gpg, its agents and pinentry; no key copy left" ;;
		esac
	done
	# Keys that expire in 9 and 34 days: a warning for the first only.
	for f in 20d 45d; do
		said=$(throwaway_key "$keys/expires-$f" "$((past - 86400))" "$f")
		refused_dist "a previous release that is not one, with a key that expires $f after it was made" \
		    "dist: WAITSEC_PREVIOUS_DIST is not a published site (it has no latest): $keys" \
		    WAITSEC_GPG_HOME="$keys/expires-$f" WAITSEC_GPG_KEY="$said" SOURCE_DATE_EPOCH="$past" WAITSEC_PREVIOUS_DIST="$keys"
		line=$(grep "^dist: warning: the key $said expires on " "$work/refused.err") || line=''
		case $f in
		20d) { [ -n "$line" ] && [ "$(wc -l <<<"$line")" -eq 1 ]; } || die "a key that expires in 9 days: no warning, or more than one"
		    echo "  warned, a key that expires within 30 days: $line" ;;
		*) [ -z "$line" ] || die "a key that expires in 34 days: warned: $line" ;;
		esac
	done
}
