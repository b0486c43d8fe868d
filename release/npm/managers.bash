# release/npm/managers.bash, sourced by release/npm/check.bash: waitsec as the users of each package manager get it, from the registry that check_npm serves.
# shellcheck shell=bash
# shellcheck disable=SC2154 # work is check-dist's; job, sleeper and got signals.bash'

# Runs COMMAND... in the project, which must wait 1 s, with status 0.
manager_waits() { # what, project, command...
	local start ms status=0 out
	start=$(date +%s%N)
	out=$(cd "$2" && env --default-signal "${@:3}" 2>&1) || status=$?
	ms=$((($(date +%s%N) - start) / 1000000))
	if [ "$status" -ne 0 ] || [ "$ms" -lt 1000 ]; then
		die "npm, $1: status $status after $ms ms, printed: $out"
	fi
	echo "$ms"
}

# A script's wait, ended by SIGINT to its group: got, once waitsec is gone.
manager_interrupted() { # project, command...
	local _
	cd "$1" || return 1
	in_group "${@:2}" >"$work/npm-manager.out" 2>&1
	cd - >/dev/null || return 1
	kill -INT -- "-$job"
	ended "$work/npm-manager.out"
	for _ in $(seq 500); do
		[ -e "/proc/$sleeper" ] && [ "$(cut -d' ' -f3 "/proc/$sleeper/stat" 2>/dev/null)" != Z ] || return 0
		sleep 0.01
	done
	die "npm: SIGINT to the group of $*: waitsec $sleeper still waits"
}

# check_npm_managers PORT VERSION NODE-BIN: a development dependency, `run`
# of a script, `exec` or `dlx`, and a script's wait that a terminal's
# SIGINT to its group ends as the same script running the binary itself
# ends.  The managers are those that tools/install-deps put in
# release/npm/tools, run by the Node of NODE-BIN.
check_npm_managers() { # port, version, node bin
	local port=$1 version=$2 bin=$3 tools=$root/release/npm/tools/node_modules manager project
	local install run exec dlx ms binary want linker
	# Nothing of theirs outside the work folder; no update checks, no
	# telemetry.
	mkdir -p "$work/npm-home" "$work/npm-tmp"
	local -x PATH=$bin:$PATH HOME=$work/npm-home XDG_CACHE_HOME=$work/npm-home/cache \
	    XDG_DATA_HOME=$work/npm-home/data XDG_CONFIG_HOME=$work/npm-home/config \
	    XDG_STATE_HOME=$work/npm-home/state TMPDIR=$work/npm-tmp DO_NOT_TRACK=1 \
	    npm_config_store_dir=$work/npm-home/pnpm-store npm_config_cache_dir=$work/npm-home/pnpm-cache \
	    YARN_CACHE_FOLDER=$work/npm-home/yarn1-cache YARN_ENABLE_TELEMETRY=0
	for manager in npm pnpm yarn1 yarn4-pnp yarn4-node-modules bun; do
		project=$work/npm-with-$manager
		mkdir "$project"
		printf '{"name": "project", "version": "1.0.0", "private": true, "scripts": {"pause": "waitsec 1", "hold": "waitsec 30"}}\n' \
		    >"$project/package.json"
		dlx=()
		case $manager in
		npm)
			install=(npm install --save-dev "waitsec@$version")
			run=(npm run --silent) exec=(npm exec --offline -- waitsec 1) ;;
		pnpm)
			install=(node "$tools/pnpm/bin/pnpm.cjs" add --save-dev "waitsec@$version")
			run=(node "$tools/pnpm/bin/pnpm.cjs" run --silent) exec=(node "$tools/pnpm/bin/pnpm.cjs" exec waitsec 1)
			dlx=(node "$tools/pnpm/bin/pnpm.cjs" dlx "waitsec@$version" 1) ;;
		yarn1)
			install=(node "$tools/yarn/bin/yarn.js" --no-default-rc --non-interactive add --dev "waitsec@$version")
			run=(node "$tools/yarn/bin/yarn.js" --silent run) exec=(node "$tools/yarn/bin/yarn.js" --silent exec waitsec 1) ;;
		yarn4-*)
			linker=${manager#yarn4-}
			# A registry that sends no publish times is older than any
			# gate but none.
			printf '%s\n' "npmRegistryServer: \"http://127.0.0.1:$port\"" 'unsafeHttpWhitelist: ["127.0.0.1"]' \
			    "nodeLinker: $linker" 'enableGlobalCache: false' 'enableTelemetry: false' \
			    'npmMinimalAgeGate: 0' >"$project/.yarnrc.yml"
			: >"$project/yarn.lock"
			install=(node "$tools/yarn4/bin/yarn.js" add --dev "waitsec@$version")
			run=(node "$tools/yarn4/bin/yarn.js" run) exec=(node "$tools/yarn4/bin/yarn.js" exec waitsec 1)
			dlx=(node "$tools/yarn4/bin/yarn.js" dlx -q "waitsec@$version" 1) ;;
		bun)
			printf '[install]\nregistry = "http://127.0.0.1:%s/"\ncache = "%s"\n' "$port" "$work/npm-home/bun-cache" \
			    >"$project/bunfig.toml"
			install=("$tools/bun/bin/bun" add --dev "waitsec@$version")
			run=("$tools/bun/bin/bun" run --silent) exec=("$tools/bun/bin/bun" x waitsec 1) ;;
		esac
		(cd "$project" && "${install[@]}" >"$work/npm-manager.out" 2>&1) ||
		    die "npm, $manager: the install failed: $(cat "$work/npm-manager.out")"
		node -e '
			const m = JSON.parse(require("fs").readFileSync(0, "utf8"));
			if (!m.devDependencies.waitsec.endsWith(process.argv[1])) process.exit(1);
		' "$version" <"$project/package.json" || die "npm, $manager: not a dev dependency: $(cat "$project/package.json")"
		# The binary as the manager laid it out (Plug'n'Play: unplugged).
		binary=$(find "$project" -path "*/node_modules/waitsec-$(node -p 'process.platform + "-" + process.arch')/waitsec" -type f | head -n 1)
		[ -x "$binary" ] || die "npm, $manager: no platform package's binary in $project"
		(cd "$project" && node -e '
			const fs = require("fs"), m = JSON.parse(fs.readFileSync("package.json", "utf8"));
			m.scripts.bare = JSON.stringify(process.argv[1]) + " 30";
			fs.writeFileSync("package.json", JSON.stringify(m));
		' "$binary")
		ms="run $(manager_waits "$manager run pause" "$project" "${run[@]}" pause) ms"
		ms="$ms, exec $(manager_waits "$manager ${exec[*]}" "$project" "${exec[@]}") ms"
		[ ${#dlx[@]} -eq 0 ] || ms="$ms, dlx $(manager_waits "$manager ${dlx[*]}" "$project" "${dlx[@]}") ms"
		manager_interrupted "$project" "${run[@]}" bare
		want=$got
		manager_interrupted "$project" "${run[@]}" hold
		if [ "$got" != "$want" ] || [ "${got%%,*}" = "status 0" ]; then
			die "npm, $manager run, SIGINT to its group: $got; with the binary itself: $want"
		fi
		echo "npm, $manager (Node $(node --version)): waitsec 1 by $ms; SIGINT to a script's group: $got, as the binary's"
	done
}
