# release/install/faults.bash, sourced by release/install/check.bash: install.sh's faults: the sums, the folder, the downloads and a cut-off copy.
# shellcheck shell=bash
# shellcheck disable=SC2154 # the driver's, and check_install's locals

# Each root's installer against a server that accepts and never answers,
# in the background, in a folder of the root's that the other cases'
# listings leave out.
install_silent_start() { # roots...
	local r
	start_server "$work/port-silent" "$work/silent.log" python3 "$root/release/install/silent" "$work/port-silent"
	install_servers+=("$started")
	install_silent=()
	for r; do
		mkdir -p "$r/silent/tmp"
		cp "$work/install-site/install.sh" "$r/silent/install.sh"
		timeout 120 env --default-signal=INT chroot "$r" /bin/env -i PATH=/bin HOME=/root TMPDIR=/silent/tmp \
		    /bin/sh /silent/install.sh --url "http://127.0.0.1:$(cat "$work/port-silent")" --dir /silent/bin \
		    >"$r.silent.out" 2>"$r.silent.err" &
		install_silent+=("$!:$r")
	done
}
# Each failed within 120 s, retries included, in one line.
install_silent_end() {
	local job r s
	for job in "${install_silent[@]}"; do
		r=${job#*:} s=0
		wait "${job%%:*}" || s=$?
		if [ "$s" != 1 ] || [ -s "$r.silent.out" ] || [ "$(wc -l <"$r.silent.err")" != 1 ] ||
		    ! grep -q 'cannot download' "$r.silent.err"; then
			die "install.sh in ${r##*/}, a server that never answers: status $s (124: not ended in 120 s): $(cat "$r.silent.err")"
		fi
		echo "  ${r##*/}, a server that never answers: ended within 120 s: $(cat "$r.silent.err")"
	done
}
# SIGNAL ends the installer, and its download with it, while that waits
# for the server that never answers.
install_signal() { # root, signal
	local r=$1 n pid sh dl s=0 _
	n=$(wc -l <"$work/silent.log")
	timeout 100 env --default-signal=INT chroot "$r" /bin/env -i PATH=/bin HOME=/root TMPDIR=/silent/tmp \
	    /bin/sh /silent/install.sh --url "http://127.0.0.1:$(cat "$work/port-silent")" --dir /silent/bin \
	    >"$work/signal.out" 2>"$work/signal.err" &
	pid=$!
	for _ in $(seq 600); do
		[ "$(wc -l <"$work/silent.log")" -le "$n" ] || break
		sleep 0.1
	done
	sh=$(pgrep -P "$pid") || die "install.sh in ${r##*/}: not running"
	dl=$(pgrep -P "$sh") || die "install.sh in ${r##*/}: no download to stop"
	kill -s "$2" "$sh"
	# Without the signal, the download would go on for 30 s more at least.
	timeout 20 tail --pid="$sh" -f /dev/null || die "install.sh in ${r##*/}: $2 did not end it"
	wait "$pid" || s=$?
	[[ $s == 1 && $(cat "$work/signal.err") == "install.sh: stopped" ]] ||
	    die "install.sh in ${r##*/}, $2: status $s: $(cat "$work/signal.err")"
	! kill -0 "$dl" 2>/dev/null || die "install.sh in ${r##*/}, $2: its download goes on"
	echo "  $2 while it downloads, in ${r##*/}: ended at once, its download too; status 1: $(cat "$work/signal.err")"
}

install_faults() { # the cases that fail, in each root
	local f what d v r why lib _ cut=$work/install-cut
	# Copies of the site: a tarball with a byte more (bad/), the same with
	# the sums to match and no signatures (bad2/, VERSION and NEWER, its
	# signatures kept), a latest too long (big/), and a tarball whose
	# waitsec is a link (link/), with an installer pinned to it.
	for f in "$version" "$newer"; do
		mkdir -p "$work/bad-$f" "$site/bad/$f"
		tar -xzf "$site/$f/waitsec-$f-$triple.tar.gz" -C "$work/bad-$f"
		printf 'X' >>"$work/bad-$f/waitsec-$f-$triple/waitsec"
		cp -a "$site/$f/." "$site/bad/$f/"
		tar -C "$work/bad-$f" -czf "$site/bad/$f/waitsec-$f-$triple.tar.gz" "waitsec-$f-$triple"
	done
	cp -a "$site/bad" "$site/bad2"
	for f in "$version" "$newer"; do
		d=$(sha256sum "$site/bad/$f/waitsec-$f-$triple.tar.gz" | cut -d ' ' -f 1)
		sed -i "s/^[0-9a-f]\{64\}\(  waitsec-$f-$triple.tar.gz\)\$/$d\1/; s/^\(SHA256 (waitsec-$f-$triple.tar.gz) = \).*/\1$d/" \
		    "$site/bad2/$f/SHA256SUMS"
		grep -q "$d" "$site/bad2/$f/SHA256SUMS" || die "install check: the sums of $f were not rewritten"
	done
	rm -f "$site/bad2/$version/SHA256SUMS".*
	mkdir -p "$site/big" "$site/link/$version" "$work/link/$name-$triple"
	head -c 100000 /dev/zero >"$site/big/latest"
	cp -a "$site/$version/." "$site/link/$version/"
	# (To a program that would pass the run that follows.)
	ln -s /bin/awk "$work/link/$name-$triple/waitsec"
	tar -C "$work/link" -czf "$site/link/$version/$name-$triple.tar.gz" "$name-$triple"
	python3 "$root/release/install/fill" "$work/link.sh" "$url/link" "$version" "$site/link/$version" "$site/$version"

	echo "install.sh refuses what it cannot verify:"
	while IFS='|' read -r what v d f why; do
		install_refused "$what" "$deb" /bin/sh "$d" "$url$f" "$why" --version "$v"
	done <<-EOF
	a tampered tarball|$version|$sig|/bad|SHA-256
	the same, the sums rewritten, no signatures, sha256sum alone|$version|/bin|/bad2|SHA-256
	$newer, tampered, the sums rewritten, signify alone|$newer|/opt/signify:/bin|/bad2|not the sums its signature carries
	the same, gpgv alone|$newer|/opt/gpgv:/bin|/bad2|SHA256SUMS.asc of $newer: the signature does not verify
	$newer, with no signify or gpgv|$newer|/bin||neither signify-openbsd nor gpgv is here to verify its sums: install the package gpgv
	a version not published|0.0.1|$sig||no release 0.0.1 at $url
	a latest too long|latest|$sig|/big|curl: (63)
	EOF
	install_offline=1 install_refused "plain http to another host" "$deb" /bin/sh /bin http://192.0.2.7/release \
	    "plain http to 192.0.2.7"
	install_offline=1 install_refused "plain http to a name that starts as loopback" "$deb" /bin/sh /bin \
	    http://127.0.0.1.example.invalid "plain http to 127.0.0.1.example.invalid"
	install_refused "a download cut off half-way" "$deb" /bin/sh "$sig" "http://127.0.0.1:$(cat "$work/port-cut")" "curl: (18)"
	install_refused "https to a server of plain http" "$deb" /bin/sh "$sig" "https://127.0.0.1:$(cat "$work/port-whole")" \
	    "curl: (35)"
	install_sh=$work/link.sh install_refused "a tarball whose waitsec is a link" "$deb" /bin/sh /bin "$url/link" \
	    "holds no file $name-$triple/waitsec"
	install_code=2 install_refused "--version ''" "$deb" /bin/sh /bin "$url" "--version is empty" --version ''
	install_code=2 install_refused "--dir ''" "$deb" /bin/sh /bin "$url" "--dir is empty" --dir ''

	echo "install.sh loses no file and claims no false success:"
	mkdir -p "$deb/opt/hasdir/waitsec" "$deb/opt/open" "$deb/opt/group" "$deb/opt/noexec" "$deb/opt/sticky dir"
	ln -s /nowhere "$deb/opt/dangling"
	chmod 777 "$deb/opt/open"
	chmod 775 "$deb/opt/group" && chgrp 65534 "$deb/opt/group"
	chmod 1777 "$deb/opt/sticky dir"
	# (A subshell, that the folder is unmounted whatever happens.)
	(
		mount -t tmpfs -o noexec,size=1m tmpfs "$deb/opt/noexec"
		trap 'umount "$deb/opt/noexec"' EXIT
		while IFS='|' read -r what d why; do
			install_refused "$what" "$deb" /bin/sh /bin "$url" "$why" --dir "$d"
		done <<-'EOF'
	--dir a file|/etc/passwd|/etc/passwd is not a folder
	--dir under a file|/etc/passwd/bin|/etc/passwd/bin is under /etc/passwd, which is not a folder
	--dir a dangling link|/opt/dangling|/opt/dangling is a link to nothing
	--dir under a dangling link|/opt/dangling/bin|/opt/dangling is a link to nothing
	DIR/waitsec a folder|/opt/hasdir|/opt/hasdir/waitsec is a folder
	DIR writable by all, as root|/opt/open|/opt/open is writable by every user and not sticky
	DIR writable by a group, as root|/opt/group|/opt/group is writable by group 65534 and not sticky
	a noexec DIR|/opt/noexec|the waitsec written into /opt/noexec does not run
	EOF
	) || exit 1
	install_run "$deb" /bin/sh /bin "$url" --dir "/opt/sticky dir"
	install_installed "DIR writable by all and sticky, as root, its name with a space" "$deb/opt/sticky dir/waitsec" \
	    "$work/tgz/$name-$triple/waitsec" "SHA-256 pinned in this install.sh"
	cp "$work/tgz/$name-$triple/waitsec" "$deb/bin/waitsec"
	install_run "$deb" /bin/sh /bin:/usr/local/bin "$url"
	[[ $install_out == *"installed as /usr/local/bin/waitsec (but /bin/waitsec comes first on PATH)" ]] ||
	    die "install.sh, shadowed on PATH: $install_out"
	echo "  shadowed on PATH: $install_out"
	# Another user's link where a temporary name made of the installer's
	# pid would be (DIR/.waitsec.new.PID): nothing is written through it.
	mkdir "$deb/opt/planted" && echo victim >"$deb/etc/victim"
	cp "$work/install-site/install.sh" "$deb/planted.sh"
	(kill -STOP "$BASHPID" && exec chroot "$deb" /bin/env -i PATH=/bin HOME=/root /bin/sh /planted.sh --url "$url" \
	    --dir /opt/planted) >"$work/planted.out" 2>&1 &
	f=$!
	for _ in $(seq 600); do
		[[ $(ps -o stat= -p "$f") != T* ]] || break
		sleep 0.1
	done
	ln -s /etc/victim "$deb/opt/planted/.waitsec.new.$f"
	kill -CONT "$f"
	wait "$f" || die "install.sh, a planted link in DIR: $(cat "$work/planted.out")"
	[ "$(cat "$deb/etc/victim")" = victim ] || die "install.sh wrote through the link planted in DIR"
	echo "  a link planted in DIR as .waitsec.new.PID: not written through; $(cat "$work/planted.out")"
	rm -rf "$deb/bin/waitsec" "$deb/opt/"{hasdir,open,group,noexec,"sticky dir",dangling,planted} "$deb/etc/victim" "$deb/planted.sh"
	for r in "$deb" "$bb"; do
		(
			mount -t tmpfs -o size=4k tmpfs "$r/tmp"
			trap 'umount "$r/tmp"' EXIT
			install_refused "a full /tmp in ${r##*/}" "$r" /bin/sh /bin "$url" "No space left on device"
		) || exit 1
	done
	# A copy cut off, piped into sh: cut half-way, before its last line,
	# and inside it.
	f=$work/install-site/install.sh
	head -c "$(($(stat -c %s "$f") / 2))" "$f" >"$cut-half"
	sed '$d' "$f" >"$cut-line"
	sed '$s/-install\.sh$//' "$f" >"$cut-end"
	for what in half line end; do
		d=$(install_listing "$deb")
		install_stdin=$cut-$what install_run "$deb" /bin/sh "$sig" "$url"
		[[ $install_status != 0 && -z $install_out && $(install_listing "$deb") == "$d" ]] ||
		    die "install.sh cut off ($what), piped into sh: status $install_status: $install_out"
		echo "  cut off ($what), piped into sh: nothing done, status $install_status${install_err:+: $install_err}"
	done

	echo "install.sh in the Debian root with GNU wget and no curl:"
	mkdir -p "$deb/opt/wget" && mv "$deb/bin/curl" "$deb/opt/curl"
	cp -L "$(command -v wget)" "$deb/opt/wget/"
	for lib in $(ldd "$deb/opt/wget/wget" | grep -o '/[^ ]*\.so[^ ]*'); do
		[ -e "$deb$lib" ] || { mkdir -p "$deb${lib%/*}" && cp -L "$lib" "$deb$lib"; }
	done
	install_run "$deb" /bin/sh /opt/wget:/opt/signify:/bin "$url" --version "$newer" --dir /opt/w
	install_installed "--version $newer, signify" "$deb/opt/w/waitsec" "$(install_binary "$newer" "$triple")" \
	    "SHA256SUMS signed by the signify key"
	install_refused "a version not published" "$deb" /bin/sh /opt/wget:/opt/signify:/bin "$url" "no release 0.0.1 at $url" \
	    --version 0.0.1
	install_refused "a download cut off half-way" "$deb" /bin/sh /opt/wget:/bin "http://127.0.0.1:$(cat "$work/port-cut")" \
	    "cannot download"
	mv "$deb/opt/curl" "$deb/bin/curl"
	rm -rf "$deb/opt/wget" "$deb/opt/w"

	echo "install.sh in a root of busybox alone (ash, wget), with no signify or gpgv:"
	install_run "$bb" /bin/sh /bin "$url"
	install_installed "its own version, $version" "$bb/usr/local/bin/waitsec" "$work/tgz/$name-$triple/waitsec" \
	    "SHA-256 pinned in this install.sh"
	install_refused "a tarball with rewritten sums, no signatures" "$bb" /bin/sh /bin "$url/bad2" "SHA-256"
	install_refused "another version, $newer" "$bb" /bin/sh /bin "$url" "install the package gpgv" --version "$newer"
	install_offline=1 install_refused "plain http to another host" "$bb" /bin/sh /bin http://192.0.2.7/release \
	    "plain http to 192.0.2.7"
	install_refused "a latest too long" "$bb" /bin/sh /bin "$url/big" "more than 64 bytes" --version latest
	install_refused "a download cut off half-way" "$bb" /bin/sh /bin "http://127.0.0.1:$(cat "$work/port-cut")" "wget: "

	echo "install.sh and signals:"
	install_signal "$deb" TERM
	install_signal "$deb" INT
	install_signal "$bb" TERM
}
