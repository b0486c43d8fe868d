# release/npm/runtimes.bash, sourced by release/npm/check.bash: the launcher under each runtime that runs it (Node 26, Bun, Deno), and with a binary that the kernel refuses.
# shellcheck shell=bash
# shellcheck disable=SC2154 # work, root and die are check-dist's; job and got signals.bash'

# Until the command, run in PROJECT, has ended by itself, as the binary
# that waits 0 would: status 0, silent.
ends_at_once() { # what, project, command...
	(cd "$2" && exec env --default-signal "${@:3}") >"$work/npm-runtime.out" 2>&1 &
	job=$!
	until_ended "$job" 2>/dev/null || die "npm, $1: still waits; the binary waits 0"
	ended "$work/npm-runtime.out"
	[ "$got" = "status 0, printed: " ] || die "npm, $1: $got"
}

# check_npm_runtimes GLOBAL VERSION: GLOBAL is npm install -g's prefix.
check_npm_runtimes() { # global, version
	local global=$1 version=$2 tools=$root/release/npm/tools/node_modules cpu f launcher bun deno project
	local way pause dash ms copy cut runtime out
	cpu=$(node -p 'process.platform + "-" + process.arch')
	f=$global/lib/node_modules/waitsec/node_modules/waitsec-$cpu/waitsec
	launcher=$global/lib/node_modules/waitsec/waitsec.js
	bun=$tools/bun/bin/bun deno=$tools/deno/deno
	PATH=$tools/node26/bin:$PATH check_npm_deaths "$global/bin/waitsec" "$f" execve

	# Bun's runtime, which has execve, and drops the first -- from
	# process.argv: bun run --bun, bun x --bun, and a node that is Bun.
	mkdir "$work/npm-bun-node"
	ln -s "$bun" "$work/npm-bun-node/node"
	project=$work/npm-bun-runtime
	mkdir "$project"
	printf '{"name": "project", "version": "1.0.0", "private": true, "scripts": {"pause": "waitsec 1", "dash": "waitsec -- 30"}}\n' \
	    >"$project/package.json"
	(cd "$project" && npm install --save-dev waitsec >/dev/null)
	ends_at_once "the binary, waitsec -- 30" "$project" "$f" -- 30
	for way in "bun run --bun" "bun x --bun" "node as Bun"; do
		case $way in
		"bun run --bun") pause=("$bun" run --silent --bun pause) dash=("$bun" run --silent --bun dash) ;;
		"bun x --bun") pause=("$bun" x --bun waitsec 1) dash=("$bun" x --bun waitsec -- 30) ;;
		*) pause=(env "PATH=$work/npm-bun-node:$PATH" node_modules/.bin/waitsec 1) dash=("${pause[@]:0:3}" -- 30) ;;
		esac
		ms=$(manager_waits "$way" "$project" "${pause[@]}")
		ends_at_once "$way, waitsec -- 30" "$project" "${dash[@]}"
		echo "npm, Bun's runtime by $way: waitsec 1 took $ms ms; waitsec -- 30 waits 0, as the binary"
	done
	python3 "$root/release/npm/conversion" "$bun" "$launcher" "$root/tests/conversion.table"
	PATH=$work/npm-bun-node:$PATH check_npm_deaths "$global/bin/waitsec" "$f" execve

	# Deno, which has no execve: with every permission the relay, without
	# any its own wait.
	local -x DENO_DIR=$work/npm-home/deno DENO_NO_UPDATE_CHECK=1 DENO_NO_PROMPT=1 NPM_CONFIG_REGISTRY=$npm_config_registry
	printf '#!/bin/sh\ncd / && exec "%s" run npm:waitsec@%s "$@"\n' "$deno" "$version" >"$work/npm-deno"
	printf '#!/bin/sh\ncd / && exec "%s" run -A npm:waitsec@%s "$@"\n' "$deno" "$version" >"$work/npm-deno-all"
	chmod +x "$work/npm-deno" "$work/npm-deno-all"
	"$work/npm-deno-all" 0 2>/dev/null || die "npm, deno run -A npm:waitsec@$version 0 failed"
	ms=$(t_emulator='' one_second "deno run npm:waitsec" "" "$work/npm-deno")
	echo "npm, deno run npm:waitsec@$version 1, no permission given: $ms ms, silent, status 0"
	sed -i 's/ -A / --allow-read --allow-env --allow-sys /' "$work/npm-deno-all"
	ms=$(t_emulator='' one_second "deno run, no --allow-run" "" "$work/npm-deno-all")
	sed -i 's/ --allow-read --allow-env --allow-sys / -A /' "$work/npm-deno-all"
	echo "npm, deno run with every permission but --allow-run, npm:waitsec@$version 1: $ms ms, silent, status 0"
	runtime=deno check_npm_signals "$work/npm-deno-all" "$f" relay
	runtime=deno check_npm_deaths "$work/npm-deno-all" "$f" relay
	runtime=deno check_npm_signals "$work/npm-deno" "$f" alone
	runtime=deno check_npm_deaths "$work/npm-deno" "$f" alone

	# A platform binary that the kernel refuses (a text file, one cut after
	# its ELF header, or in half, each with its run bit): the launcher's own
	# wait, under every runtime, and asked, why.
	for cut in text header half; do
		copy=$work/npm-refused-$cut
		cp -a "$global" "$copy"
		f=$copy/lib/node_modules/waitsec/node_modules/waitsec-$cpu/waitsec
		case $cut in
		text) printf 'not a program\n' >"$f" ;;
		header) truncate -s 64 "$f" ;;
		half) truncate -s $(($(stat -c %s "$f") / 2)) "$f" ;;
		esac
		for runtime in "$tools/node20/bin" "$tools/node22/bin" "$tools/node26/bin" "$work/npm-bun-node"; do
			ms=$(PATH=$runtime:$PATH t_emulator='' one_second "npm, a binary $cut" "" "$copy/bin/waitsec")
			out=$(PATH=$runtime:$PATH WAITSEC_DEBUG=1 "$copy/bin/waitsec" 0 2>&1)
			[[ $out == *"$f cannot start"*"waiting by itself" ]] || die "npm, a binary $cut, WAITSEC_DEBUG=1: $out"
		done
		echo "npm, a platform binary $cut: under Node 20, 22, 26 and Bun the launcher's own wait, waitsec 1 $ms ms, silent, status 0; asked: ${out##*$'\n'}"
	done
}
