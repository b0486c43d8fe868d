# release/keys/check.bash, sourced by release/check-dist: the public halves in the version's folder, as the README's gpgv step takes them.
# shellcheck shell=bash
# shellcheck disable=SC2154 # work, dist, keys and fpr are check-dist's

# The README's step as written, in a copy of the folder, with a GnuPG home
# of nothing: waitsec.gpg, the keys of waitsec.asc in the binary form that
# gpgv reads, verifies the sums, and a changed sum fails it.
check_keys() {
	local copy=$work/keys-gpgv
	rm -rf "$copy"
	mkdir "$copy"
	mkdir -m 700 "$copy/home"
	cp "$dist/SHA256SUMS" "$dist/SHA256SUMS.asc" "$dist/waitsec.gpg" "$dist/waitsec.asc" "$copy/"
	gpg --homedir "$copy/home" --batch --quiet --dearmor <"$copy/waitsec.asc" | cmp -s - "$copy/waitsec.gpg" ||
	    die "waitsec.gpg does not hold the keys of waitsec.asc"
	[ "$(fingerprint_of "$copy/waitsec.gpg")" = "$fpr" ] || die "waitsec.gpg: not the release key"
	(cd "$copy" && GNUPGHOME=$copy/home gpgv --keyring ./waitsec.gpg SHA256SUMS.asc SHA256SUMS) >"$copy/gpgv.log" 2>&1 ||
	    die "gpgv --keyring ./waitsec.gpg SHA256SUMS.asc SHA256SUMS: $(cat "$copy/gpgv.log")"
	sed -i '1s/^./0/' "$copy/SHA256SUMS"
	if (cd "$copy" && GNUPGHOME=$copy/home gpgv --keyring ./waitsec.gpg SHA256SUMS.asc SHA256SUMS) >/dev/null 2>&1; then
		die "gpgv with waitsec.gpg: a changed SHA256SUMS verifies"
	fi
	grep -q -x "[0-9a-f]\{64\}  waitsec.gpg" "$dist/SHA256SUMS" || die "waitsec.gpg is not in SHA256SUMS"
	echo "gpgv --keyring ./waitsec.gpg SHA256SUMS.asc SHA256SUMS, as the README has it: $(grep -m 1 'Good signature' "$copy/gpgv.log" | sed 's/^gpgv: //'); waitsec.gpg holds waitsec.asc's keys, unarmored; a changed SHA256SUMS fails"
}
