# release/sums/check.bash, sourced by release/check-dist: SHA256SUMS, its signatures and the public keys beside them, as the README's commands check them.
# shellcheck shell=bash
# shellcheck disable=SC2154 # work, dist and keys are check-dist's

# The README's commands: SHA256SUMS in GNU form, read by GNU's sha256sum,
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
	# Every file of the folder, in its subfolders too, but the sums and their
	# signatures: what a channel adds is listed with no word of its own.
	local unlisted f
	unlisted=$(comm -23 <(cd "$dist" && find . -type f ! -path './SHA256SUMS*' -printf '%P\n' | LC_ALL=C sort) \
	    <(sed 's/^[0-9a-f]\{64\}  //' "$dist/SHA256SUMS" | LC_ALL=C sort))
	[ -z "$unlisted" ] || die "in no SHA256SUMS:" "$unlisted"
	for f in install.sh "npm/$name.tgz" scoop/waitsec.json waitsec.pub waitsec.asc waitsec.gpg \
	    "winget/manifests/w/waitsec/waitsec/$version/waitsec.waitsec.yaml"; do
		grep -q -x "[0-9a-f]\{64\}  $f" "$dist/SHA256SUMS" || die "SHA256SUMS does not list $f"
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
	echo "SHA256SUMS, in GNU form, of every file of the folder ($(wc -l <"$dist/SHA256SUMS"), the installer, the npm tarballs, the manifests and the keys among them): sha256sum -c, shasum -a 256 -c and busybox sha256sum -c verify every file, and one file alone; signify -C with the published waitsec.pub and gpgv verify its signatures, which hold the same sums; a byte added to $file fails each, and tampered sums are refused"
}
