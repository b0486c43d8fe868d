# release/msi/check.bash, sourced by release/check-dist: each MSI as an administrator deploys it, under wine, with the zips check-dist unpacked into work/zip.
# shellcheck shell=bash
# shellcheck disable=SC2030,SC2031 # each package is made in a subshell, whose variables stay there
# shellcheck disable=SC2154 # work, root, dist, name, version and t_* are check-dist's and tools/targets.bash'
# shellcheck source=release/msi/make.bash
. "${BASH_SOURCE[0]%/*}/make.bash"

products() { "$wine" uninstaller --list 2>/dev/null | tr -d '\r' | grep -c '|waitsec$' || true; }
# The product codes installed, space-separated.
product_codes() {
	"$wine" uninstaller --list 2>/dev/null | tr -d '\r' | sed -n 's/^\({[0-9A-F-]*}\)|||waitsec$/\1/p' | sort | xargs
}
msi_property() { # MSI, name
	msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v p="$2" '$1 == p { print $2 }'
}
path_has() { "$wine" cmd /c 'echo %PATH%' 2>/dev/null | tr -d '\r' | tr ';' '\n' | grep -q -i -F -x "$1"; }
machine_path() {
	"$wine" reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
	    /v PATH 2>/dev/null | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]*SZ *//p'
}
# Wine's msi, unlike Windows', leaves the separator of an entry that it
# takes off the end of PATH (on removal, and in an upgrade), and wine's
# cmd searches no further than an empty entry: each msiexec here is
# followed by taking the empty entries out, to leave PATH as Windows does.
path_tidy() {
	local now tidy
	now=$(machine_path)
	tidy=$(tr ';' '\n' <<<"$now" | grep -v '^$' | paste -s -d ';')
	[ "$now" = "$tidy" ] ||
	    "$wine" reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
	    /v PATH /t REG_EXPAND_SZ /d "$tidy" /f >/dev/null 2>&1
}
# waitsec 1 from PATH in a new cmd: waits, and says ERRORLEVEL 0.
from_path() { # MSI name
	local start printed ms
	start=$(date +%s%N)
	printed=$(cd "$work" && "$wine" cmd /c 'waitsec 1 && echo %ERRORLEVEL%' 2>/dev/null)
	ms=$((($(date +%s%N) - start) / 1000000))
	if [ "$printed" != $'0\r' ] || [ "$ms" -lt 1000 ]; then
		die "$1: waitsec 1 from PATH: $printed after $ms ms"
	fi
	echo "$ms"
}
msiexec() { # i or x, MSI: silently
	local status=0
	"$wine" msiexec "/$1" "$(dos "$2")" /qn 2>/dev/null || status=$?
	path_tidy
	return "$status"
}
# The folder under C: that the target's wine installs a package for its
# platform into.
installed_folder() {
	case ${t_triple%%-*} in
	x86_64) echo 'Program Files\waitsec' ;;
	# On ARM64 wine's msi leaves ProgramFiles64Folder unset, where Windows
	# sets it, so under wine the folder falls back to the drive's top.
	aarch64) echo waitsec ;;
	*) echo 'Program Files (x86)\waitsec' ;;
	esac
}

# Each MSI on a machine of its own: installed silently, waitsec.exe under
# Program Files and at the end of the machine's PATH (after System32) in a
# new cmd, then removed, leaving the machine's PATH exactly as it was, and
# installed and removed once more, waiting from PATH again.  A newer version
# replaces it, an older one is refused.  Then the MSIs of one product line
# on the machine that runs them all.
check_msi() {
	local preset msi want got installed before after round ms machine line
	for preset in $(targets windows); do
		target "$preset"
		wine=$t_emulator
		export WINEPREFIX=$work/wine-$preset
		msi=$dist/$name-$preset.msi
		# The platform and folder that Windows installs it for, from its tables.
		case $t_msi_platform in
		x64) want="$t_msi_template;1033 ProgramFiles64Folder 256" ;;
		*) want="$t_msi_template;1033 ProgramFilesFolder 0" ;;
		esac
		got="$(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')"
		got+=" $(msiinfo export "$msi" Directory | awk -F '\t' '$1 == "INSTALLDIR" { print $2 }')"
		got+=" $(msiinfo export "$msi" Component | awk -F '\t' '$1 == "waitsec" { print $4 }')"
		[ "$got" = "$want" ] || die "${msi##*/}: platform, folder and component attributes $got, expected $want"
		installed=$(installed_folder)
		before=$(machine_path)
		[ -n "$before" ] || die "no machine PATH in $WINEPREFIX"
		for round in first second; do
			msiexec i "$msi" || die "msiexec /i ${msi##*/} failed ($round install)"
			cmp "$WINEPREFIX/drive_c/${installed//\\//}/waitsec.exe" "$work/zip/$name-$preset/waitsec.exe"
			path_has "C:\\$installed\\" || die "${msi##*/}: C:\\$installed not on PATH in a new cmd ($round install)"
			[ "$(machine_path)" = "$before;C:\\$installed\\" ] ||
			    die "${msi##*/}: the machine's PATH is not the one before with the folder at its end: $(machine_path)"
			ms=$(from_path "${msi##*/} ($round install)")
			msiexec x "$msi" || die "msiexec /x ${msi##*/} failed ($round removal)"
			[ ! -e "$WINEPREFIX/drive_c/${installed//\\//}" ] || die "${msi##*/}: files left behind"
			after=$(machine_path)
			[ "$(machine_path)" = "$before" ] ||
			    die "${msi##*/}: the machine's PATH after the $round removal is not what it was:" "before: $before" "after:  $after"
			[ "$(products)" -eq 0 ] || die "${msi##*/}: still installed after msiexec /x"
			printf '%s\n' "${msi##*/}: ${want%% *}, $round install: waitsec.exe in C:\\$installed and at the end of PATH, waitsec 1 took $ms ms from cmd; removed, the machine's PATH as before"
		done
		"$t_wineserver" -k || true
	done

	preset=$(targets windows | sed -n 1p)
	target "$preset"
	wine=$t_emulator
	export WINEPREFIX=$work/wine-$preset
	newer "$preset"
	msiexec i "$dist/$name-$preset.msi"
	msiexec i "$work/newer-$preset.msi" || die "the major upgrade failed"
	[ "$(products)" -eq 1 ] || die "after the upgrade: $(products) products"
	if msiexec i "$dist/$name-$preset.msi"; then
		die "the older version installed over the newer"
	fi
	[ "$(products)" -eq 1 ] || die "after the refused downgrade: $(products) products"
	msiexec x "$work/newer-$preset.msi"
	echo "${preset} MSI: 99.0.0 replaces $version, leaving one product; $version over 99.0.0 is refused"
	"$t_wineserver" -k || true

	# A target whose MSI is of another's line runs that one's programs too
	# (Windows on ARM64 runs x64 ones): its machine takes both.
	for machine in $(targets windows); do
		target "$machine"
		[ "$t_upgrade" != "$machine" ] || continue
		line=$t_upgrade wine=$t_emulator
		export WINEPREFIX=$work/wine-$machine
		msi_line "$machine" "$t_upgrade"
		msi_line "$t_upgrade" "$machine"
		msi_former_lines "$machine" "$t_upgrade"
		msi_former_lines "$t_upgrade" "$machine"
		"$t_wineserver" -k || true
	done
}

# The MSI of PRESET at 99.0.0, as work/newer-PRESET.msi.
newer() { # preset
	[ -f "$work/newer-$1.msi" ] ||
	    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct) \
	    msi_package "$work/newer-$1.msi" 99.0.0 "$1" "$work/zip/$name-$1"
}

# On this machine (wine, WINEPREFIX), the MSI of FIRST and then that of
# SECOND, of the same version: one product left, SECOND's, its exe in the
# one folder and that folder once on the machine's PATH, in front; where
# this machine runs it, waitsec 1 from PATH.  Removed: no folder, the
# machine's PATH as it was, no product.  Then SECOND at 99.0.0 over FIRST
# replaces it, and FIRST over that is refused.
msi_line() { # first preset, second preset
	local first=$dist/$name-$1.msi second=$dist/$name-$2.msi folder before ran=
	# Both in the folder of this machine's own programs.
	folder=$(installed_folder)
	before=$(machine_path)
	msiexec i "$first" || die "msiexec /i ${first##*/} failed"
	msiexec i "$second" || die "msiexec /i ${second##*/} over ${first##*/} failed"
	[ "$(product_codes)" = "$(msi_property "$second" ProductCode)" ] ||
	    die "${second##*/} over ${first##*/}: installed $(product_codes), not only ${second##*/}'s"
	cmp "$WINEPREFIX/drive_c/${folder//\\//}/waitsec.exe" "$work/zip/$name-$2/waitsec.exe" ||
	    die "${second##*/} over ${first##*/}: not its waitsec.exe"
	[ "$(machine_path)" = "$before;C:\\$folder\\" ] ||
	    die "${second##*/} over ${first##*/}: the machine's PATH is $(machine_path)"
	[ "$2" != "$machine" ] || ran=", waitsec 1 took $(from_path "${second##*/} over ${first##*/}") ms from cmd"
	msiexec x "$second" || die "msiexec /x ${second##*/} failed"
	[ ! -e "$WINEPREFIX/drive_c/${folder//\\//}" ] || die "${second##*/} over ${first##*/}: files left behind"
	[ "$(machine_path)" = "$before" ] ||
	    die "${second##*/} over ${first##*/}: the machine's PATH after removal: $(machine_path)"
	[ "$(products)" -eq 0 ] || die "${second##*/} over ${first##*/}: still installed after msiexec /x"
	echo "$machine machine: ${second##*/} over ${first##*/}: one product, its own, its waitsec.exe in C:\\$folder, once on PATH, at its end$ran; removed: no folder, the machine's PATH as before"

	newer "$2"
	msiexec i "$first"
	msiexec i "$work/newer-$2.msi" || die "$2 at 99.0.0 over ${first##*/} failed"
	[ "$(product_codes)" = "$(msi_property "$work/newer-$2.msi" ProductCode)" ] ||
	    die "$2 at 99.0.0 over ${first##*/}: installed $(product_codes)"
	if msiexec i "$first"; then
		die "${first##*/} installed over $2 at 99.0.0"
	fi
	[ "$(products)" -eq 1 ] || die "${first##*/} refused over $2 at 99.0.0: $(products) products"
	msiexec x "$work/newer-$2.msi"
	[ "$(machine_path)" = "$before" ] || die "after $2 at 99.0.0: the machine's PATH: $(machine_path)"
	echo "$machine machine: $2 at 99.0.0 replaces ${first##*/}; ${first##*/} over it is refused"
}

# The lines that the MSI of SECOND replaces beside its own (the ones its
# targets had before they shared one): a product of such a line, made from
# FIRST's MSI with that UpgradeCode, an older version and a product code
# of its own, is replaced by SECOND's MSI.
msi_former_lines() { # first preset, second preset
	local first=$dist/$name-$1.msi second=$dist/$name-$2.msi own codes code old p want=0
	own=$(msi_property "$second" UpgradeCode)
	codes=$(msiinfo export "$second" Upgrade | tr -d '\r' |
	    awk -F '\t' -v own="$own" 'NR > 3 && $7 == "WIX_UPGRADE_DETECTED" && $1 != own { print $1 }')
	# One for each target of the line that is not the one it is named by.
	for p in $(targets windows); do
		target "$p"
		[ "$t_upgrade" != "$line" ] || [ "$p" = "$line" ] || want=$((want + 1))
	done
	target "$machine"
	[ "$(wc -w <<<"$codes")" -eq "$want" ] || die "${second##*/} replaces $(wc -w <<<"$codes") former lines, not $want"
	for code in $codes; do
		old=$work/former-${code//[\{\}]/}.msi
		cp "$first" "$old"
		msibuild "$old" -q "UPDATE Property SET Value = '$code' WHERE Property = 'UpgradeCode'" \
		    -q "UPDATE Property SET Value = '{$(tr a-f A-F </proc/sys/kernel/random/uuid)}' WHERE Property = 'ProductCode'" \
		    -q "UPDATE Property SET Value = '1.0.0' WHERE Property = 'ProductVersion'" \
		    -q "DELETE FROM Upgrade"
		msiexec i "$old" || die "msiexec /i ${first##*/} under the line $code failed"
		msiexec i "$second" || die "msiexec /i ${second##*/} over the line $code failed"
		[ "$(product_codes)" = "$(msi_property "$second" ProductCode)" ] ||
		    die "${second##*/} over the line $code: installed $(product_codes)"
		msiexec x "$second"
		[ "$(products)" -eq 0 ] || die "${second##*/} over the line $code: $(products) products after removal"
		echo "$machine machine: ${second##*/} replaces a product of the former line $code"
	done
}
