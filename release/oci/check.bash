# release/oci/check.bash, sourced by release/check-dist: the image, as skopeo, umoci, runc, podman
# and buildah take it.
#   check_oci
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, name, version, url and t_* are the driver's

# shellcheck source=release/lib/linked.bash
. "$root/release/lib/linked.bash"

# What every platform's config must say, one line a fact.
oci_config_want() { # licence, source URL or nothing; the commit is the source tarball's
	printf '%s\n' 'Cmd ["waitsec"]' 'Entrypoint None' 'User 65534:65534' \
	    'Env ["PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"]' \
	    "label title waitsec" "label description $(package_field Summary)" \
	    "label version $version" "label revision $(gzip -dc "$dist/$name.tar.gz" | git get-tar-commit-id)" \
	    "label licenses $1" ${2:+"label source $2"}
}
oci_config_got() { # config blob
	python3 -c '
import json, sys
c = json.load(open(sys.argv[1]))["config"]
for key in ("Cmd", "Entrypoint", "User", "Env"):
    print(key, json.dumps(c.get(key)) if key != "User" and c.get(key) else c.get(key))
for key, value in sorted(c.get("Labels", {}).items()):
    if key != "org.opencontainers.image.created":
        print("label", key.removeprefix("org.opencontainers.image."), value)
' "$1" | sort
}

# The container runc runs from BUNDLE, made by umoci from the image, with
# ARGS for its process, or the image's own command without: PID 1 as the
# image's user, in the background: its pid in oci_runner.
oci_run() { # bundle, what, args (JSON) or nothing
	local bundle=$1
	python3 - "$bundle/config.json" "$3" <<'PY'
import json, sys
path, args = sys.argv[1:]
c = json.load(open(path))
if args:
    c["process"]["args"] = json.loads(args)
c["process"]["terminal"] = False
json.dump(c, open(path, "w"))
PY
	runc run -b "$bundle" waitsec-check </dev/null >"$work/runc.out" 2>&1 &
	oci_runner=$!
}
oci_stop() { # what: TERM once it runs, as PID 1 of its user; then 143 at once, in oci_ms
	local what=$1 _ ms status user pid
	for _ in $(seq 100); do
		runc state waitsec-check 2>/dev/null | grep -q '"running"' && break
		sleep 0.1
	done
	pid=$(runc state waitsec-check | python3 -c 'import json, sys; print(json.load(sys.stdin)["pid"])')
	user=$(awk '$1 == "Uid:" { u = $2 } $1 == "Gid:" { g = $2 } END { print u, g }' "/proc/$pid/status")
	[ "$user" = "65534 65534" ] || die "runc, $what: runs as $user"
	[ "$(runc exec waitsec-check /usr/bin/waitsec 0 2>&1; echo $?)" = 0 ] ||
	    die "runc, $what: exec failed"
	start=$(date +%s%N)
	runc kill waitsec-check TERM
	status=0
	wait "$oci_runner" || status=$?
	ms=$((($(date +%s%N) - start) / 1000000))
	if [ "$status" -ne 143 ] || [ "$ms" -ge 1000 ] || [ -s "$work/runc.out" ]; then
		die "runc, $what, SIGTERM: status $status after $ms ms: $(cat "$work/runc.out")"
	fi
	oci_ms=$ms
}

# The image: every platform resolves, holds its tarball's binary byte for
# byte at /usr/bin/waitsec and /waitsec, and has the config above; the
# native ones run under runc by name, by path and by their own command,
# as a non-root PID 1.
check_oci() {
	local oci_tar index platforms preset oci arch variant got platform manifest layer rootfs bundle start waited ms pod source out licence
	oci_tar=$dist/$name-oci.tar
	# The site's address, as its dnf repository has it.
	source=$(sed -n 's|^baseurl=\(.*\)/rpm$|\1|p' "${dist%/*}/rpm/waitsec.repo" 2>/dev/null || true)
	mkdir "$work/oci"
	tar -xf "$oci_tar" -C "$work/oci"
	blob() { echo "$work/oci/blobs/sha256/${1#sha256:}"; }
	index=$(grep -o '"digest":"sha256:[0-9a-f]*"' "$work/oci/index.json" | cut -d '"' -f 4)
	platforms=0
	for preset in $(targets linux); do
		target "$preset"
		for oci in ${t_oci//,/ }; do
			arch=${oci%%/*} variant=
			[ "$arch" = "$oci" ] || variant=${oci#*/}
			platforms=$((platforms + 1))
			got=$(skopeo inspect --override-os linux --override-arch "$arch" \
			    ${variant:+--override-variant "$variant"} "oci-archive:$oci_tar" |
			    grep -o '"Architecture": "[^"]*"')
			[ "$got" = "\"Architecture\": \"$arch\"" ] || die "skopeo, $oci: $got"
			platform="\"platform\":{\"architecture\":\"$arch\",\"os\":\"linux\"${variant:+,\"variant\":\"$variant\"}}"
			manifest=$(grep -o "\"digest\":\"sha256:[0-9a-f]*\",\"size\":[0-9]*,$platform" \
			    "$(blob "$index")" | cut -d '"' -f 4)
			[ "$(wc -w <<<"$manifest")" -eq 1 ] || die "image index: linux/$oci has $(wc -w <<<"$manifest") manifests"
			layer=$(grep -o '"layers":\[{"mediaType":"[^"]*","digest":"sha256:[0-9a-f]*' \
			    "$(blob "$manifest")" | grep -o 'sha256:.*')
			got=$(oci_config_got "$(blob "$(grep -o '"config":{[^}]*"digest":"sha256:[0-9a-f]*' \
			    "$(blob "$manifest")" | grep -o 'sha256:.*')")")
			licence=$(sed -n 's/^label licenses //p' <<<"$got")
			linked_licence_check "image $oci" "$licence" "$dist/$name-$t_triple.tar.gz.cdx.json"
			[ "$got" = "$(oci_config_want "$licence" "$source" | sort)" ] ||
			    die "image $oci: its config says" "$got" "not" "$(oci_config_want "$licence" "$source" | sort)"
			rootfs=$work/oci-${oci//\//-}/rootfs
			mkdir -p "$rootfs"
			tar -xzf "$(blob "$layer")" -C "$rootfs"
			got=$(cd "$rootfs" && find . ! -type d -printf '%P %i %m\n' | sort)
			if [ "$(cut -d ' ' -f 1,3 <<<"$got" | xargs)" != "LICENSE 644 THIRD-PARTY-NOTICES 644 usr/bin/waitsec 755 waitsec 755" ] ||
			    [ "$(sed -n 3,4p <<<"$got" | cut -d ' ' -f 2 | uniq | wc -l)" -ne 1 ]; then
				die "image $oci holds, not a binary, its hard link and the licences:" "$got"
			fi
			for f in usr/bin/waitsec LICENSE THIRD-PARTY-NOTICES; do
				cmp "$rootfs/$f" "$work/tgz/$name-$t_triple/${f#usr/bin/}"
			done
			echo "image linux/$oci: skopeo resolves it, /usr/bin/waitsec is its tarball's binary, /waitsec a hard link to it, LICENSE and THIRD-PARTY-NOTICES the tarball's; PATH, user 65534:65534, command [\"waitsec\"], the labels, licenses $licence"
		done
	done
	[ "$(grep -o '"platform"' "$(blob "$index")" | wc -l)" -eq "$platforms" ] ||
	    die "image index: not one manifest a platform"
	licence=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["annotations"]["org.opencontainers.image.licenses"])' "$(blob "$index")")
	linked_licence_check "the image index" "$licence" "$dist/$name-oci.tar.cdx.json"

	# As a runtime gets it: skopeo takes the platform's image out of the
	# index, umoci makes the bundle from its config, runc runs it.
	for preset in "${native[@]}"; do
		target "$preset"
		arch=${t_oci//\//-} variant=
		[ "${t_oci%%/*}" = "$t_oci" ] || variant=${t_oci#*/}
		skopeo copy -q --override-arch "${t_oci%%/*}" ${variant:+--override-variant "$variant"} \
		    "oci-archive:$oci_tar" "oci:$work/layout-$arch:waitsec"
		bundle=$work/bundle-$arch
		umoci unpack --image "$work/layout-$arch:waitsec" "$bundle" >/dev/null
		cp "$bundle/config.json" "$work/config-$arch.json"
		start=$(date +%s%N)
		oci_run "$bundle" "by name" '["waitsec", "1"]'
		wait "$oci_runner" || die "runc, $arch, waitsec 1 by name: failed" "$(cat "$work/runc.out")"
		waited=$((($(date +%s%N) - start) / 1000000))
		if [ -s "$work/runc.out" ] || [ "$waited" -lt 1000 ]; then
			die "runc, $arch, waitsec 1 by name: $waited ms" "$(cat "$work/runc.out")"
		fi
		out="image linux/$arch under runc, as 65534:65534: waitsec 1 by name took $waited ms"
		for args in '["waitsec", "30"]' '["/waitsec", "30"]'; do
			oci_run "$bundle" "$args" "$args"
			oci_stop "$args"
			out+="; $args ended by SIGTERM with 143 after $oci_ms ms"
		done
		cp "$work/config-$arch.json" "$bundle/config.json"
		start=$(date +%s%N)
		oci_run "$bundle" "its command" ''
		wait "$oci_runner" || die "runc, $arch, its own command: failed" "$(cat "$work/runc.out")"
		ms=$((($(date +%s%N) - start) / 1000000))
		echo "$out; its own command, waitsec alone, ended at once ($ms ms)"
	done

	# The image as podman loads it, in a storage of its own: named
	# waitsec:VERSION, with the labels podman inspect shows.
	pod=(podman --root "$work/podman/root" --runroot "$work/podman/run" --storage-driver vfs)
	"${pod[@]}" load -q -i "$oci_tar" >/dev/null
	"${pod[@]}" image exists "waitsec:$version" || die "podman load: no waitsec:$version, only $("${pod[@]}" images --format '{{.Repository}}:{{.Tag}}')"
	target "$(host_target)"
	got=$("${pod[@]}" image inspect --format '{{index .Labels "org.opencontainers.image.version"}} {{.User}}' "waitsec:$version")
	[ "$got" = "$version 65534:65534" ] || die "podman inspect: $got"
	licence=$("${pod[@]}" image inspect --format '{{index .Labels "org.opencontainers.image.licenses"}}' "waitsec:$version")
	linked_licence_check "podman inspect waitsec:$version" "$licence" "$dist/$name-$t_triple.tar.gz.cdx.json"
	oci_native "after podman load"
	echo "podman load: $("${pod[@]}" images --format '{{.Repository}}:{{.Tag}}'), which waitsec:$version names; podman inspect: $got, licenses $licence; $oci_loaded"
	oci_buildah "$oci_tar"
}

# oci_native WHEN: waitsec:VERSION is still the image podman loaded, of
# this machine's platform, whose binary, the native tarball's, waits here.
oci_native() { # when
	local id arch mount start ms
	id=$("${pod[@]}" image inspect --format '{{.Id}}' "waitsec:$version")
	arch=$("${pod[@]}" image inspect --format '{{.Architecture}}' "waitsec:$version")
	[ -n "${oci_loaded_id:-}" ] || oci_loaded_id=$id
	[ "$id" = "$oci_loaded_id" ] || die "$1: waitsec:$version is now $id ($arch), not the loaded $oci_loaded_id"
	target "$(host_target)"
	[ "$arch" = "$t_oci" ] || die "$1: waitsec:$version is for $arch, not this machine's $t_oci"
	mount=$("${pod[@]}" image mount "waitsec:$version")
	cmp "$mount/usr/bin/waitsec" "$work/tgz/$name-$t_triple/waitsec" || die "$1: waitsec:$version holds another binary"
	start=$(date +%s%N)
	"$mount/usr/bin/waitsec" 1 || die "$1: waitsec:$version's waitsec 1 failed"
	ms=$((($(date +%s%N) - start) / 1000000))
	[ "$ms" -ge 1000 ] || die "$1: waitsec:$version's waitsec 1 took $ms ms"
	"${pod[@]}" image unmount "waitsec:$version" >/dev/null
	oci_loaded="waitsec:$version is $id, $arch, its waitsec 1 took $ms ms here"
}

# Another platform's binary, as release/oci/README.md says to take it: the file
# unpacked beside the Containerfile, and buildah, for the foreign target's
# platform, copies that one, and leaves the loaded image as it was.
oci_buildah() { # oci tar
	local ctx=$work/buildah-context id arch mount layout=$name-oci platform build
	target "$(release_channel foreign)"
	platform=linux/${t_oci%%,*} build="buildah build --platform linux/${t_oci%%,*}"
	mkdir -p "$ctx/$layout"
	tar -xf "$1" -C "$ctx/$layout"
	printf '%s\n' "FROM oci:$layout AS waitsec" 'FROM scratch' \
	    'COPY --from=waitsec /waitsec /usr/local/bin/waitsec' >"$ctx/Containerfile"
	(cd "$ctx" && buildah --root "$work/podman/root" --runroot "$work/podman/run" --storage-driver vfs \
	    build -q --iidfile "$work/buildah.id" --platform "$platform" . >"$work/buildah.log" 2>&1) ||
	    die "$build: failed" "$(cat "$work/buildah.log")"
	id=$(cat "$work/buildah.id")
	arch=$("${pod[@]}" image inspect --format '{{.Architecture}}' "$id")
	[ "$arch" = "${t_oci%%[/,]*}" ] || die "$build: an image for $arch"
	mount=$("${pod[@]}" image mount "$id")
	cmp "$mount/usr/local/bin/waitsec" "$work/tgz/$name-$t_triple/waitsec" ||
	    die "$build: not the $t_name binary"
	# Where the kernel hands its programs to the emulator, it runs too.
	if grep -qsx enabled "/proc/sys/fs/binfmt_misc/$t_emulator"; then
		"$mount/usr/local/bin/waitsec" 0 || die "$build: its waitsec 0 failed under binfmt"
	fi
	"${pod[@]}" image unmount "$id" >/dev/null
	arch=$("${pod[@]}" image inspect --format '{{.Architecture}}' "localhost/$layout:latest") ||
	    die "$build: the image it took is not named after the folder"
	[ "$arch" = "${t_oci%%[/,]*}" ] || die "$build: localhost/$layout is for $arch"
	oci_native "after $build"
	echo "$build, FROM oci:$layout AS waitsec: a $arch image whose /usr/local/bin/waitsec is the $t_name binary, from localhost/$layout ($arch); $oci_loaded, as loaded"
}
