# Sourced by release/check-dist, whose start_server it uses: the npm
# packages as script writers get them, from a registry of their own on
# 127.0.0.1.
#   check_npm DIST VERSION
# shellcheck shell=bash
# shellcheck disable=SC2154 # work, name and t_* are check-dist's and tools/targets.bash'
# shellcheck source=release/npm/signals.bash
. "$root/release/npm/signals.bash"

registry=
# Until PID is blocked in its sleeping call, as the process tests wait.
until_sleeping() { # pid
	local _ syscall
	for _ in $(seq 2000); do
		[ -e "/proc/$1" ] || return 1
		read -r syscall _ <"/proc/$1/syscall" 2>/dev/null || syscall=
		# clock_nanosleep and nanosleep on x86-64.
		case $(cat "/proc/$1/wchan" 2>/dev/null):$syscall in
		*nanosleep*:* | *:230 | *:35) return 0 ;;
		esac
		sleep 0.01
	done
	return 1
}

check_npm() { # dist, version
	local npm=$1/npm version=$2 port global project out status ms child start f preset cpu job sleeper launcher
	# Each platform package: its os and cpu, and the release's binary.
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
		else
			cmp <(tar -xOzf "$f" package/waitsec) "$work/tgz/$name-$t_triple/waitsec"
		fi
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
	check_npm_signals "$global/bin/waitsec" "$f"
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
		# In its own prefix, from its C: drive, the one folder that a wine
		# under qemu's -L can map.
		export WINEPREFIX=$work/wine-$preset
		ms=$(cd "$WINEPREFIX/drive_c" && one_second "npm, $t_npm" "" "$f")
		"$t_wineserver" -k || true
		echo "npm install --os=win32 --cpu=$cpu: node_modules/waitsec-$t_npm/waitsec.exe, waitsec.exe 1 took $ms ms under $t_emulator"
	done

	# Where no platform package fits: one line that names the platform.
	project=$work/npm-none
	mkdir "$project"
	printf '{"name": "project", "version": "1.0.0", "private": true}\n' >"$project/package.json"
	(cd "$project" && npm install --omit=optional waitsec >/dev/null)
	status=0
	out=$("$project/node_modules/.bin/waitsec" 1 2>&1) || status=$?
	if [ "$status" -eq 0 ] || [ "$(wc -l <<<"$out")" -ne 1 ] || ! grep -q "linux-x64" <<<"$out"; then
		die "npm, no platform package: status $status, printed: $out"
	fi
	echo "npm, no platform package: status $status, one line: $out"
	kill "$registry" 2>/dev/null || true
	unset npm_config_registry npm_config_cache npm_config_userconfig
}
