# Sourced by release/check-dist: the image, as skopeo, runc and podman take it.
#   check_image DIST NATIVE-PRESET...
# shellcheck shell=bash
# shellcheck disable=SC2154 # root, work, name, version and t_* are the driver's

# The image: every platform resolves, holds its tarball's binary byte for
# byte, and the native ones run as a container under runc.
check_image() { # dist, native presets...
	local dist=$1 oci_tar index platforms preset oci arch variant got platform manifest layer rootfs bundle start waited runner status ms pod _
	shift
	local native=("$@")
	oci_tar=$dist/$name-oci.tar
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
			rootfs=$work/oci-${oci//\//-}/rootfs
			mkdir -p "$rootfs"
			tar -xzf "$(blob "$layer")" -C "$rootfs"
			[ "$(cd "$rootfs" && echo *)" = "THIRD-PARTY-NOTICES waitsec" ] || die "image $oci holds: $(ls "$rootfs")"
			cmp "$rootfs/waitsec" "$work/tgz/$name-$t_triple/waitsec"
			echo "image linux/$oci: skopeo resolves it, the binary is its tarball's"
		done
	done
	[ "$(grep -o '"platform"' "$(blob "$index")" | wc -l)" -eq "$platforms" ] ||
	    die "image index: not one manifest a platform"
	for preset in "${native[@]}"; do
		target "$preset"
		arch=${t_oci//\//-}
		bundle=$work/oci-$arch
		(cd "$bundle" && runc spec)
		sed -i 's|"sh"|"/waitsec", "1"|; s|"terminal": true|"terminal": false|' "$bundle/config.json"
		start=$(date +%s%N)
		runc run -b "$bundle" waitsec-check </dev/null >"$work/runc.out" 2>&1 ||
		    die "runc, $arch, waitsec 1: failed" "$(cat "$work/runc.out")"
		waited=$((($(date +%s%N) - start) / 1000000))
		if [ -s "$work/runc.out" ] || [ "$waited" -lt 1000 ]; then
			die "runc, $arch: $waited ms"
		fi
		sed -i 's|"/waitsec", "1"|"/waitsec", "30"|' "$bundle/config.json"
		runc run -b "$bundle" waitsec-check </dev/null >"$work/runc.out" 2>&1 &
		runner=$!
		for _ in $(seq 50); do
			runc state waitsec-check 2>/dev/null | grep -q '"running"' && break
			sleep 0.1
		done
		sleep 0.3
		start=$(date +%s%N)
		runc kill waitsec-check TERM
		status=0
		wait "$runner" || status=$?
		ms=$((($(date +%s%N) - start) / 1000000))
		if [ "$status" -ne 143 ] || [ "$ms" -ge 1000 ]; then
			die "runc, $arch, SIGTERM: status $status after $ms ms"
		fi
		echo "image linux/$arch under runc: waitsec 1 took $waited ms; waitsec 30 ended by SIGTERM with 143 after $ms ms"
	done

	# The image as podman loads it, in a storage of its own: named
	# waitsec:VERSION.
	pod=(podman --root "$work/podman/root" --runroot "$work/podman/run" --storage-driver vfs)
	"${pod[@]}" load -q -i "$oci_tar" >/dev/null
	"${pod[@]}" image exists "waitsec:$version" || die "podman load: no waitsec:$version, only $("${pod[@]}" images --format '{{.Repository}}:{{.Tag}}')"
	echo "podman load: $("${pod[@]}" images --format '{{.Repository}}:{{.Tag}}'), which waitsec:$version names"
}
