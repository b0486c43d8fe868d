# release/source/check.bash, sourced by release/check-dist: the source tarball, signed by the release key, and the README's two commands in it.
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, name, version and t_* are the driver's

# The source tarball's .asc, checked by gpgv against the release key alone
# (as uscan, makepkg's validpgpkeys and Fedora's gpgverify do).
source_signature() { # dist, keys, fingerprint
	local asc=$1/$name.tar.gz.asc ring=$work/release-key.gpg copy=$work/source-changed.tar.gz
	# The keys as the release publishes them.
	gpg --homedir "$GNUPGHOME" --dearmor <"$1/waitsec.asc" >"$ring"
	[ "$(fingerprint_of "$ring")" = "$3" ] || die "waitsec.asc: not the release key"
	gpgv --keyring "$ring" "$asc" "$1/$name.tar.gz" 2>"$work/gpgv.log" ||
	    die "gpgv $name.tar.gz.asc: $(cat "$work/gpgv.log")"
	cp "$1/$name.tar.gz" "$copy"
	printf X >>"$copy"
	refused "gpgv, a byte added to $name.tar.gz" 'BAD signature' gpgv --keyring "$ring" "$asc" "$copy"
	keys_gpg "$2/other" --armor --detach-sign -o "$copy.asc" "$1/$name.tar.gz"
	refused "gpgv, $name.tar.gz signed by another key" 'No public key' \
	    gpgv --keyring "$ring" "$copy.asc" "$1/$name.tar.gz"
	echo "$name.tar.gz.asc: gpgv verifies it with the published waitsec.asc alone"
}

check_source() { # its signature; the README's two commands
	source_signature "$dist" "$keys" "$fpr"
	tar -xzf "$dist/$name.tar.gz" -C "$work"
	(cd "$work/$name" && cmake --workflow --preset release >"$work/source-tests.log" 2>&1 &&
	    build/release/waitsec 5 && cmake --workflow --preset dev >>"$work/source-tests.log" 2>&1) ||
	    die "$(tail -n 30 "$work/source-tests.log")"
	grep -E 'tests passed' "$work/source-tests.log"
	echo "source: the README's two commands work in it"
}
