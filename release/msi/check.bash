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
machine_path() {
	"$wine" reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
	    /v PATH 2>/dev/null | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]*SZ *//p'
}
# PATH with the folder C:\FOLDER\ in front, where the MSI puts it.
path_with() { printf 'C:\\%s\\;%s' "$1" "$2"; } # folder, PATH
# waitsec 2 from PATH in a new cmd: its trace says that cmd ran the
# waitsec.exe in C:\FOLDER, whose Sleep(2000) returned (the next line of
# its thread), and cmd ends with status 0.  Only that exe's calls to Sleep
# are traced (work/relay.reg).
from_path() { # what, folder
	local trace=$work/from-path.trace status=0 exe thread
	"$wine" reg import "$(dos "$work/relay.reg")" 2>/dev/null
	(cd "$work" && WINEDEBUG=+loaddll,+relay "$wine" cmd /c 'waitsec 2' >/dev/null 2>"$trace") || status=$?
	exe=$(printf 'C:\\%s\\waitsec.exe' "$2")
	thread=$(grep -a -F "trace:loaddll:build_module Loaded L\"${exe//\\/\\\\}\" at " "$trace" | cut -d : -f 1)
	{ [ -n "$thread" ] && [ "$status" -eq 0 ] && awk -v t="$thread:" '
		index($0, t) != 1 { next }
		called { slept = /^[0-9a-f]+:Ret  KERNEL32\.Sleep\(\) retval=0+ ret=[0-9a-f]+$/; exit }
		/^[0-9a-f]+:Call KERNEL32\.Sleep\(0*7d0\) ret=[0-9a-f]+$/ { called = 1 }
		END { exit !slept }' "$trace"; } ||
	    die "$1: waitsec 2 from PATH in a new cmd: status $status, ${thread:+$exe ran but }no Sleep(2000) of $exe returned"
}
msiexec() { # i or x, MSI: silently
	"$wine" msiexec "/$1" "$(dos "$2")" /qn 2>/dev/null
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
# Program Files and its folder in front of the machine's PATH, waiting from
# PATH in a new cmd, then removed, leaving the machine's PATH exactly as it
# was, and installed and removed once more.  Where the machine is the
# line's own, the upgrades (msi_upgrades).  Then the MSIs of one product
# line on the machine that runs them all.  PATH is read as each msiexec
# leaves it.
check_msi() {
	local preset msi want got installed before round machine line
	printf '%s\r\n' REGEDIT4 '' '[HKEY_CURRENT_USER\Software\Wine\Debug]' \
	    '"RelayInclude"="KERNEL32.Sleep"' '"RelayFromInclude"="waitsec.exe"' >"$work/relay.reg"
	for preset in $(targets windows); do
		target "$preset"
		wine=$t_emulator
		export WINEPREFIX=$work/wine-$preset
		msi=$dist/$name-$preset.msi
		# The platform and folder that Windows installs it for, from its
		# tables, and the removal of its PATH entry (-), which wine's msi
		# does without, taking the machine's variable (*) for it.
		case $t_msi_platform in
		x64) want="$t_msi_template;1033 ProgramFiles64Folder 256" ;;
		*) want="$t_msi_template;1033 ProgramFilesFolder 0" ;;
		esac
		want+=" =-*PATH"
		got="$(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')"
		got+=" $(msiinfo export "$msi" Directory | awk -F '\t' '$1 == "INSTALLDIR" { print $2 }')"
		got+=" $(msiinfo export "$msi" Component | awk -F '\t' '$1 == "waitsec" { print $4 }')"
		got+=" $(msiinfo export "$msi" Environment | awk -F '\t' '$1 == "PATH" { print $2 }')"
		[ "$got" = "$want" ] || die "${msi##*/}: platform, folder, component attributes and PATH row $got, expected $want"
		installed=$(installed_folder)
		before=$(machine_path)
		[ -n "$before" ] || die "no machine PATH in $WINEPREFIX"
		for round in first second; do
			msiexec i "$msi" || die "msiexec /i ${msi##*/} failed ($round install)"
			cmp "$WINEPREFIX/drive_c/${installed//\\//}/waitsec.exe" "$work/zip/$name-$preset/waitsec.exe"
			[ "$(machine_path)" = "$(path_with "$installed" "$before")" ] ||
			    die "${msi##*/}: the machine's PATH is not the one before with the folder in front: $(machine_path)"
			from_path "${msi##*/} ($round install)" "$installed"
			msiexec x "$msi" || die "msiexec /x ${msi##*/} failed ($round removal)"
			[ ! -e "$WINEPREFIX/drive_c/${installed//\\//}" ] || die "${msi##*/}: files left behind"
			[ "$(machine_path)" = "$before" ] ||
			    die "${msi##*/}: the machine's PATH after the $round removal is not what it was:" "before: $before" "after:  $(machine_path)"
			[ "$(products)" -eq 0 ] || die "${msi##*/}: still installed after msiexec /x"
			printf '%s\n' "${msi##*/}: ${want%% *}, $round install: waitsec.exe in C:\\$installed, its folder in front of PATH, and waitsec 2 from PATH in a new cmd slept 2000 ms; removed, the machine's PATH as before"
		done
		[ "$t_upgrade" != "$preset" ] || msi_upgrades "$preset" "$installed" "$before"
		"$t_wineserver" -k || true
	done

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

# On this machine (wine, WINEPREFIX; PATH BEFORE), PRESET's MSI: 99.0.0
# replaces it, its folder once on PATH, in front, and waitsec waits from
# PATH; it over 99.0.0 is refused; 99.0.0 removed, PATH as before.  Then
# it over 1.1.0's (the folder at the end of PATH): one product, the folder
# once, in front, waitsec waiting from PATH, and removed, PATH as 1.1.0's
# removal left it, last.
msi_upgrades() { # preset, folder, PATH before
	local msi=$dist/$name-$1.msi old=$work/appended-$1.msi left
	newer "$1"
	msiexec i "$msi" || die "msiexec /i ${msi##*/} failed"
	msiexec i "$work/newer-$1.msi" || die "the major upgrade failed"
	[ "$(product_codes)" = "$(msi_property "$work/newer-$1.msi" ProductCode)" ] ||
	    die "99.0.0 over ${msi##*/}: installed $(product_codes)"
	[ "$(machine_path)" = "$(path_with "$2" "$3")" ] || die "99.0.0 over ${msi##*/}: the machine's PATH is $(machine_path)"
	from_path "99.0.0 over ${msi##*/}" "$2"
	if msiexec i "$msi"; then
		die "the older version installed over the newer"
	fi
	[ "$(products)" -eq 1 ] || die "after the refused downgrade: $(products) products"
	msiexec x "$work/newer-$1.msi" || die "msiexec /x 99.0.0 failed"
	[ "$(machine_path)" = "$3" ] || die "99.0.0 removed: the machine's PATH is $(machine_path)"
	echo "${msi##*/}: 99.0.0 replaces it, its folder once on PATH, in front, waitsec 2 from PATH slept 2000 ms; $version over 99.0.0 is refused; removed, the machine's PATH as before"

	# 1.1.0's: this one but for its product code, version and PATH row.
	cp "$msi" "$old"
	msibuild "$old" -q "UPDATE Environment SET Value = '[~];[INSTALLDIR]' WHERE Environment = 'PATH'" \
	    -q "UPDATE Property SET Value = '{$(tr a-f A-F </proc/sys/kernel/random/uuid)}' WHERE Property = 'ProductCode'" \
	    -q "UPDATE Property SET Value = '1.1.0' WHERE Property = 'ProductVersion'"
	msiexec i "$old" || die "msiexec /i 1.1.0's form failed"
	[ "$(machine_path)" = "$3;C:\\$2\\" ] || die "1.1.0's form: the machine's PATH is $(machine_path)"
	msiexec i "$msi" || die "msiexec /i ${msi##*/} over 1.1.0's failed"
	[ "$(product_codes)" = "$(msi_property "$msi" ProductCode)" ] || die "${msi##*/} over 1.1.0's: installed $(product_codes)"
	left=$(machine_path)
	left=${left#"C:\\$2\\;"}
	# Wine's msi takes an entry out with the separator after it: taking
	# out 1.1.0's, at the end, leaves the one before it; Windows leaves none.
	{ [ "$(machine_path)" = "$(path_with "$2" "$left")" ] && { [ "$left" = "$3" ] || [ "$left" = "$3;" ]; }; } ||
	    die "${msi##*/} over 1.1.0's: the machine's PATH is $(machine_path)"
	from_path "${msi##*/} over 1.1.0's" "$2"
	msiexec x "$msi" || die "msiexec /x ${msi##*/} failed"
	[ "$(machine_path)" = "$left" ] || die "${msi##*/} over 1.1.0's, removed: the machine's PATH is $(machine_path)"
	echo "${msi##*/} over 1.1.0's: one product, its folder once on PATH, in front, waitsec 2 from PATH slept 2000 ms; removed, the machine's PATH as 1.1.0's removal left it: $left"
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
# this machine runs it, waitsec from PATH.  Removed: no folder, the
# machine's PATH as it was, no product.  Then SECOND at 99.0.0 over FIRST
# replaces it, the folder once on PATH, in front, and FIRST over that is
# refused.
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
	[ "$(machine_path)" = "$(path_with "$folder" "$before")" ] ||
	    die "${second##*/} over ${first##*/}: the machine's PATH is $(machine_path)"
	if [ "$2" = "$machine" ]; then
		from_path "${second##*/} over ${first##*/}" "$folder"
		ran=", waitsec 2 from PATH slept 2000 ms"
	fi
	msiexec x "$second" || die "msiexec /x ${second##*/} failed"
	[ ! -e "$WINEPREFIX/drive_c/${folder//\\//}" ] || die "${second##*/} over ${first##*/}: files left behind"
	[ "$(machine_path)" = "$before" ] ||
	    die "${second##*/} over ${first##*/}: the machine's PATH after removal: $(machine_path)"
	[ "$(products)" -eq 0 ] || die "${second##*/} over ${first##*/}: still installed after msiexec /x"
	echo "$machine machine: ${second##*/} over ${first##*/}: one product, its own, its waitsec.exe in C:\\$folder, once on PATH, in front$ran; removed: no folder, the machine's PATH as before"

	newer "$2"
	msiexec i "$first"
	msiexec i "$work/newer-$2.msi" || die "$2 at 99.0.0 over ${first##*/} failed"
	[ "$(product_codes)" = "$(msi_property "$work/newer-$2.msi" ProductCode)" ] ||
	    die "$2 at 99.0.0 over ${first##*/}: installed $(product_codes)"
	[ "$(machine_path)" = "$(path_with "$folder" "$before")" ] ||
	    die "$2 at 99.0.0 over ${first##*/}: the machine's PATH is $(machine_path)"
	[ -z "$ran" ] || from_path "$2 at 99.0.0 over ${first##*/}" "$folder"
	if msiexec i "$first"; then
		die "${first##*/} installed over $2 at 99.0.0"
	fi
	[ "$(products)" -eq 1 ] || die "${first##*/} refused over $2 at 99.0.0: $(products) products"
	msiexec x "$work/newer-$2.msi"
	[ "$(machine_path)" = "$before" ] || die "after $2 at 99.0.0: the machine's PATH: $(machine_path)"
	echo "$machine machine: $2 at 99.0.0 replaces ${first##*/}, once on PATH, in front$ran; ${first##*/} over it is refused"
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
