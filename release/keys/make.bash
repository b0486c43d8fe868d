# release/keys/make.bash, sourced by release/dist: the public halves of the keys that sign, in the version's folder, for the installer and the sums to name.
# shellcheck shell=bash
# shellcheck disable=SC2154 # out is dist's

make_keys() { # waitsec.pub, waitsec.asc and waitsec.gpg
	signing_publish "$out"
}
