# release/npm/check.bash, sourced by release/check-dist: the npm packages as script writers get them, from a registry of their own on 127.0.0.1.
# shellcheck shell=bash
# shellcheck disable=SC2154 # work, name and t_* are check-dist's and tools/targets.bash'
# shellcheck source=release/npm/signals.bash
. "$root/release/npm/signals.bash"
# shellcheck source=release/npm/managers.bash
. "$root/release/npm/managers.bash"
# shellcheck source=release/npm/shared.bash
. "$root/release/npm/shared.bash"
# shellcheck source=release/npm/runtimes.bash
. "$root/release/npm/runtimes.bash"
# shellcheck source=release/lib/linked.bash
. "$root/release/lib/linked.bash"

registry=
# Until PID is blocked in its sleeping call, as the process tests wait: the
# binary in clock_nanosleep or nanosleep, the launcher's own wait in
# epoll_wait or epoll_pwait (x86-64) with a timer's timeout.
until_sleeping() { # pid
	local _ syscall timeout
	for _ in $(seq 2000); do
		[ -e "/proc/$1" ] || return 1
		read -r syscall _ _ _ timeout _ <"/proc/$1/syscall" 2>/dev/null || syscall=
		case $(cat "/proc/$1/wchan" 2>/dev/null):$syscall in
		*nanosleep*:* | *:230 | *:35) return 0 ;;
		*:232 | *:281) ((timeout > 0 && timeout <= 0x7fffffff)) && return 0 ;;
		esac
		sleep 0.01
	done
	return 1
}

check_npm() {
	local npm=$dist/npm port global project out status ms child start f preset cpu job sleeper launcher sbom
	local tools=$root/release/npm/tools/node_modules node20 node22 darwin
	unset WAITSEC_DEBUG WAITSEC_BINARY
	node20=$tools/node20/bin node22=$tools/node22/bin
	for f in "$node20/node" "$node22/node"; do
		[ -x "$f" ] || die "npm: no $f: run tools/install-deps"
	done
	"$node20/node" -e 'process.exit(typeof process.execve === "function" ? 1 : 0)' || die "npm: Node 20 has execve"
	"$node22/node" -e 'process.exit(typeof process.execve === "function" ? 0 : 1)' || die "npm: Node 22 has no execve"
	darwin=--require=\"$root/release/npm/darwin.js\"
	# Each platform package: its os and cpu, the release's binary, and the
	# licence of what it holds, as its tarball's or zip's SBOM names it.
	for preset in $(targets); do
		target "$preset"
		[ -n "$t_npm" ] || continue
		f=$npm/waitsec-$t_npm-$version.tgz
		node -e '
			const [os, cpu] = process.argv[1].split("-");
			const m = JSON.parse(require("fs").readFileSync(0, "utf8"));
			if (m.os.join() !== os || m.cpu.join() !== cpu || m.scripts !== undefined) process.exit(1);
		' "$t_npm" < <(tar -xOzf "$f" package/package.json) || die "${f##*/}: not for $t_npm, or it has scripts"
		if [ "$t_os" = windows ]; then
			cmp <(tar -xOzf "$f" package/waitsec.exe) "$work/zip/$name-$preset/waitsec.exe"
			sbom=$dist/$name-$preset.zip.cdx.json
		else
			cmp <(tar -xOzf "$f" package/waitsec) "$work/tgz/$name-$t_triple/waitsec"
			sbom=$dist/$name-$t_triple.tar.gz.cdx.json
		fi
		linked_licence_check "${f##*/}" "$(tar -xOzf "$f" package/package.json | node -p 'JSON.parse(require("fs").readFileSync(0, "utf8")).license')" "$sbom"
	done
	node -e '
		const m = JSON.parse(require("fs").readFileSync(0, "utf8"));
		const pinned = Object.values(m.optionalDependencies).every((v) => v === process.argv[1]);
		if (!pinned || m.scripts !== undefined || m.dependencies !== undefined) process.exit(1);
	' "$version" < <(tar -xOzf "$npm/waitsec-$version.tgz" package/package.json) ||
	    die "waitsec-$version.tgz: its platform packages are not pinned to $version, or it has scripts"
	echo "npm: $(find "$npm" -name '*.tgz' | wc -l) packages; each platform package holds the release's binary, for its os and cpu; waitsec pins them all to $version, and runs no script"

	start_server "$work/npm-port" "$work/npm-registry.log" \
	    python3 "$root/release/npm/registry" "$npm" "$work/npm-port"
	registry=$started
	port=$(cat "$work/npm-port")
	: >"$work/npmrc"
	export npm_config_registry=http://127.0.0.1:$port/ npm_config_cache=$work/npm-cache \
	    npm_config_userconfig=$work/npmrc npm_config_audit=false npm_config_fund=false \
	    npm_config_update_notifier=false npm_config_loglevel=error

	# Installed globally: waits, silently, and ends as the binary ends.
	global=$work/npm-global
	npm install -g --prefix "$global" waitsec >/dev/null
	ms=$(t_emulator='' one_second "npm install -g" "" "$global/bin/waitsec")
	echo "npm install -g waitsec: waitsec 1 took $ms ms, silent, status 0"
	in_group "$global/bin/waitsec" 30
	launcher=$job child=$sleeper
	start=$(date +%s%N)
	kill -TERM "$launcher"
	status=0
	wait "$launcher" || status=$?
	ms=$((($(date +%s%N) - start) / 1000000))
	if [ "$status" -ne 143 ] || [ "$ms" -ge 1000 ] || [ -e "/proc/$child" ]; then
		die "npm launcher, SIGTERM: status $status after $ms ms, binary $( [ -e "/proc/$child" ] && echo left || echo gone)"
	fi
	echo "npm launcher: SIGTERM during waitsec 30 ended it and the binary after $ms ms, status 143"
	f=$global/lib/node_modules/waitsec/node_modules/waitsec-$(node -p 'process.platform + "-" + process.arch')/waitsec
	[ -x "$f" ] || die "npm install -g: no platform package's binary at $f"
	PATH=$node20:$PATH check_npm_signals "$global/bin/waitsec" "$f" relay
	PATH=$node20:$PATH check_npm_deaths "$global/bin/waitsec" "$f" relay
	PATH=$node22:$PATH check_npm_signals "$global/bin/waitsec" "$f" execve
	PATH=$node22:$PATH check_npm_deaths "$global/bin/waitsec" "$f" execve
	# On a Mac, which no package is for: the launcher's own wait.
	for node in "$node20" "$node22"; do
		python3 "$root/release/npm/conversion" "$node/node" "$global/lib/node_modules/waitsec/waitsec.js" \
		    "$root/tests/conversion.table"
		PATH=$node:$PATH NODE_OPTIONS=$darwin check_npm_signals "$global/bin/waitsec" "$f" alone
		PATH=$node:$PATH NODE_OPTIONS=$darwin check_npm_deaths "$global/bin/waitsec" "$f" alone
		ms=$(PATH=$node:$PATH NODE_OPTIONS=$darwin t_emulator="" one_second "npm launcher alone" "" "$global/bin/waitsec")
		echo "npm launcher alone, Node $("$node/node" --version): waitsec 1 took $ms ms, silent, status 0"
	done
	# Arguments reach the binary through a shell, as they are.
	# shellcheck disable=SC2016 # not to be expanded, here or there
	set -- "\$(touch $work/npm-run)" "\`touch $work/npm-run\`" "0; touch $work/npm-run"
	status=0
	"$f" "$@" || status=$?
	out=0
	"$global/bin/waitsec" "$@" || out=$?
	if [ "$out" != "$status" ] || [ -e "$work/npm-run" ]; then
	    die "npm launcher: status $out (the binary: $status), $( [ -e "$work/npm-run" ] && echo "and a shell ran its arguments")"
	fi
	echo "npm launcher: arguments holding \$(…), \`…\` and ; reach the binary as they are: status $out, as the binary's; nothing ran"

	# A project's script, with waitsec as a development dependency.
	project=$work/npm-project
	mkdir "$project"
	printf '{"name": "project", "version": "1.0.0", "private": true, "scripts": {"pause": "waitsec 1"}}\n' \
	    >"$project/package.json"
	(cd "$project" && npm install --save-dev waitsec >/dev/null)
	node -e '
		const m = JSON.parse(require("fs").readFileSync(0, "utf8"));
		if (m.devDependencies.waitsec !== "^" + process.argv[1]) process.exit(1);
	' "$version" <"$project/package.json" || die "npm: not a dev dependency: $(cat "$project/package.json")"
	start=$(date +%s%N)
	out=$(cd "$project" && npm run --silent pause 2>&1) || die "npm run pause: $out"
	ms=$((($(date +%s%N) - start) / 1000000))
	if [ -n "$out" ] || [ "$ms" -lt 1000 ]; then
		die "npm run pause: $ms ms, printed: $out"
	fi
	echo "npm run pause (\"waitsec 1\", a dev dependency): $ms ms, silent, status 0"

	# For Windows, from this machine: each exe, which runs under its wine.
	for preset in $(targets windows); do
		target "$preset"
		cpu=${t_npm#win32-}
		project=$work/npm-$t_npm
		mkdir "$project"
		printf '{"name": "project", "version": "1.0.0", "private": true}\n' >"$project/package.json"
		(cd "$project" && npm install --os=win32 --cpu="$cpu" waitsec >/dev/null)
		f=$project/node_modules/waitsec-$t_npm/waitsec.exe
		[ -f "$f" ] || die "npm --os=win32 --cpu=$cpu: no waitsec.exe: $(ls "$project/node_modules")"
		# Run here instead: the launcher's own wait, and asked, what is there.
		out=$(WAITSEC_DEBUG=1 "$project/node_modules/.bin/waitsec" 0 2>&1)
		[[ $out == *"installed: waitsec-$t_npm)"* ]] || die "npm --os=win32 --cpu=$cpu, run here: $out"
		# In its own prefix, from its C: drive, the one folder that a wine
		# under qemu's -L can map.
		export WINEPREFIX=$work/wine-$preset
		[ -d "$WINEPREFIX/drive_c" ] || "$t_emulator" wineboot --init >/dev/null 2>&1
		ms=$(cd "$WINEPREFIX/drive_c" && one_second "npm, $t_npm" "" "$f")
		"$t_wineserver" -k || true
		echo "npm install --os=win32 --cpu=$cpu: node_modules/waitsec-$t_npm/waitsec.exe, waitsec.exe 1 took $ms ms under $t_emulator"
	done

	# Without its platform package: the launcher's own wait, silent, and
	# asked, the cause and the mend.
	project=$work/npm-none
	mkdir "$project"
	printf '{"name": "project", "version": "1.0.0", "private": true}\n' >"$project/package.json"
	(cd "$project" && npm install --omit=optional waitsec >/dev/null)
	f=$project/node_modules/.bin/waitsec
	check_npm_shared "$version" "$node20" "$node22"
	# A binary of one's own, in the launcher's place where Node has execve.
	# shellcheck disable=SC2016 # the script's own
	printf '#!/bin/sh\necho "$$ $*" >"$0.ran"\nexit 7\n' >"$work/npm own waitsec"
	chmod +x "$work/npm own waitsec"
	for node in "$node20" "$node22"; do
		status=0
		PATH=$node:$PATH WAITSEC_BINARY=$work/npm\ own\ waitsec "$f" 3 "a b" &
		child=$!
		wait "$child" || status=$?
		out=$(cat "$work/npm own waitsec.ran")
		if [ "$status" -ne 7 ] || [ "${out#* }" != "3 a b" ] ||
		    { [ "$node" = "$node22" ] && [ "${out%% *}" != "$child" ]; }; then
			die "npm, WAITSEC_BINARY, Node $("$node/node" --version): status $status, ran as: $out (launcher $child)"
		fi
		# One that is not there: said, and status 1, not Node's abort.
		status=0
		out=$(PATH=$node:$PATH WAITSEC_BINARY=$work/none "$f" 0 2>&1) || status=$?
		if [ "$status" -ne 1 ] || [ "$(wc -l <<<"$out")" -ne 1 ] || [[ $out != "waitsec: $work/none: "* ]]; then
			die "npm, WAITSEC_BINARY=$work/none, Node $("$node/node" --version): status $status, printed: $out"
		fi
	done
	echo "npm, WAITSEC_BINARY: that binary ran with the arguments, status 7 as its own; with execve, as the launcher's pid; one not there: status 1, $out"
	check_npm_managers "$port" "$version" "$node22"
	check_npm_runtimes "$global" "$version"
	kill "$registry" 2>/dev/null || true
	unset npm_config_registry npm_config_cache npm_config_userconfig
}
