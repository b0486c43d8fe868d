# release/npm/shared.bash, sourced by release/npm/check.bash: the launcher installed without its platform package, in a folder that other users share, and the mend it advises under each manager.
# shellcheck shell=bash
# shellcheck disable=SC2154 # work, root and die are check-dist's

# check_npm_shared VERSION NODE-BIN...: installed with --omit=optional in
# a shared folder, the launcher runs no platform package but its own:
# neither another user's further up, nor one through NODE_PATH, nor one
# of another version beside it, each of the same name; it waits by itself,
# under each Node of NODE-BIN.  Asked, it says the mend, in the command of
# the manager in use, and the mend outlasts the next install.
check_npm_shared() { # version, node bin...
	local version=$1 shared=$work/npm-shared cpu project place planted out node ms
	local tools=$root/release/npm/tools/node_modules
	local -x HOME=$work/npm-home XDG_CACHE_HOME=$work/npm-home/cache XDG_DATA_HOME=$work/npm-home/data \
	    XDG_CONFIG_HOME=$work/npm-home/config XDG_STATE_HOME=$work/npm-home/state \
	    npm_config_store_dir=$work/npm-home/pnpm-store npm_config_cache_dir=$work/npm-home/pnpm-cache \
	    YARN_CACHE_FOLDER=$work/npm-home/yarn1-cache
	shift
	cpu=$(node -p 'process.platform + "-" + process.arch')
	project=$shared/project
	mkdir -p "$project"
	printf '{"name": "project", "version": "1.0.0", "private": true}\n' >"$project/package.json"
	(cd "$project" && npm install --save-dev --omit=optional waitsec >/dev/null)
	for place in "$shared/node_modules" "$shared/path" "$project/node_modules"; do
		planted=$place/waitsec-$cpu
		mkdir -p "$planted"
		# shellcheck disable=SC2016 # the planted script's own
		printf '#!/bin/sh\ntouch "$0.ran"\n' >"$planted/waitsec"
		chmod +x "$planted/waitsec"
		printf '{"name": "waitsec-%s", "version": "%s"}\n' "$cpu" \
		    "$([ "$place" = "$project/node_modules" ] && echo 0.0.1 || echo "$version")" >"$planted/package.json"
		chown -R nobody "$planted"
		for node in "$@"; do
			ms=$(PATH=$node:$PATH NODE_PATH=$shared/path t_emulator='' one_second "npm, shared" "" \
			    "$project/node_modules/.bin/waitsec")
			[ ! -e "$planted/waitsec.ran" ] || die "npm, a shared folder: the launcher ran $planted/waitsec"
		done
		echo "npm, --omit=optional in a shared folder, waitsec-$cpu of another user in ${place#"$shared"/}: not run; the launcher's own wait, $ms ms, silent, status 0"
		rm -r "$planted"
	done

	# The mend, under npm: the project's include=optional, which the next
	# npm ci --omit=optional keeps.
	out=$(cd "$project" && WAITSEC_DEBUG=1 npm exec --offline -- waitsec 0 2>&1)
	[[ $out == *"installed: none"*"npm config set --location=project include=optional, then npm install"* ]] ||
	    die "npm, --omit=optional, WAITSEC_DEBUG=1: $out"
	echo "npm, --omit=optional, WAITSEC_DEBUG=1 says: $out"
	(cd "$project" && npm config set --location=project include=optional && npm install >/dev/null &&
	    npm ci --omit=optional >/dev/null)
	out=$(cd "$project" && WAITSEC_DEBUG=1 npm exec --offline -- waitsec 0 2>&1)
	[[ $out == "waitsec: starting $project/node_modules/waitsec-$cpu/waitsec, from the package waitsec-$cpu" ]] ||
	    die "npm, after the mend and npm ci --omit=optional: $out"
	echo "npm, after the mend, npm ci --omit=optional: $out"

	# Under pnpm, yarn 1 and bun: the manager's own command, which the next
	# install without optional packages keeps, and no package-lock.json.
	local manager run omit
	for manager in pnpm yarn1 bun; do
		project=$work/npm-$manager-none
		mkdir "$project"
		printf '{"name": "project", "version": "1.0.0", "private": true, "scripts": {"debug": "waitsec 0"}, "devDependencies": {"waitsec": "%s"}}\n' \
		    "$version" >"$project/package.json"
		case $manager in
		pnpm) run=(node "$tools/pnpm/bin/pnpm.cjs") omit=(install --no-optional) ;;
		yarn1) run=(node "$tools/yarn/bin/yarn.js" --no-default-rc --non-interactive) omit=(install --ignore-optional) ;;
		bun)
			run=("$tools/bun/bin/bun") omit=(install --omit optional)
			printf '[install]\nregistry = "%s"\ncache = "%s"\n' "$npm_config_registry" "$work/npm-home/bun-cache" \
			    >"$project/bunfig.toml" ;;
		esac
		(cd "$project" && "${run[@]}" "${omit[@]}" >/dev/null 2>&1) || die "npm, $manager ${omit[*]} failed"
		out=$(cd "$project" && WAITSEC_DEBUG=1 "${run[@]}" run debug 2>&1)
		[[ $out == *"To mend it: ${manager%1} add --"*"optional waitsec-$cpu@$version"* ]] ||
		    die "npm, $manager ${omit[*]}, WAITSEC_DEBUG=1: $out"
		out=${out##*To mend it: }
		out=${out%%$'\n'*}
		# shellcheck disable=SC2086 # the words of the command it says
		(cd "$project" && "${run[@]}" ${out#"${manager%1}"} >/dev/null 2>&1 && "${run[@]}" "${omit[@]}" >/dev/null 2>&1) ||
		    die "npm, $manager: the mend said, $out, failed"
		out=$(cd "$project" && WAITSEC_DEBUG=1 node node_modules/waitsec/waitsec.js 0 2>&1)
		if [[ $out != "waitsec: starting "*"/waitsec-$cpu/waitsec, from the package waitsec-$cpu" ]] ||
		    [ -e "$project/package-lock.json" ]; then
			die "npm, $manager, after the mend and ${omit[*]}: $out; $(ls "$project")"
		fi
		echo "npm, $manager ${omit[*]}: the mend said is $manager's; after it and ${omit[*]} again: $out"
	done
}
