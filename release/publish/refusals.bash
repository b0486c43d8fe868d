# release/publish/refusals.bash, sourced by release/repositories/upgrade.bash: the releases that dist must refuse to make, each refused before it writes a file.
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work and keys are check-dist's

# A dist run that must fail, saying LINE, with its folder as it was.
refused_dist() { # what, line, environment...
	local what=$1 line=$2 out=$work/refusals/out status=0
	shift 2
	rm -rf "$out"
	mkdir "$out"
	echo earlier >"$out/SHA256SUMS.sig"
	(cd "$work/refusals" && env "$@" bash release/dist "$out") >/dev/null 2>"$work/refused.err" || status=$?
	[ "$status" -ne 0 ] || die "dist, $what: accepted"
	grep -q -x -F -- "$line" "$work/refused.err" ||
	    die "dist, $what: failed, but without \"$line\":" "$(cat "$work/refused.err")"
	[ "$(ls -A "$out"; cat "$out/SHA256SUMS.sig")" = "$(printf 'SHA256SUMS.sig\nearlier')" ] ||
	    die "dist, $what: changed its folder before refusing: $(ls -A "$out")"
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
