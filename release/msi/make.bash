# release/msi/make.bash, sourced by release/dist and release/msi/check.bash: the Windows Installer packages, Authenticode-signed where a certificate is given.
# shellcheck shell=bash
# shellcheck disable=SC2030,SC2031 # each package is made in a subshell, whose variables stay there
# shellcheck disable=SC2154 # out, work, name, version and t_* are dist's and tools/targets.bash'

# OUT, a per-machine Windows Installer package of the files in DIR
# (waitsec.exe and its documents) for the Windows target PRESET; the
# UpgradeCode is its product line's, and every time is SOURCE_DATE_EPOCH
# (release/msi/README.md says why).
msi_package() ( # out, version, preset, dir
	out=$1 version=$2 preset=$3 dir=$4
	: "${SOURCE_DATE_EPOCH:?}"

	work=$(mktemp -d)
	trap 'rm -rf "$work"' EXIT
	# UUIDv5 (RFC 4122: SHA-1 of the namespace and the name, its version
	# and variant bits set) in a namespace of the project's own, upper case.
	code() {
		local h
		h=$({ printf '\x5b\x0f\x7a\xd2\x3c\x1e\x4c\x2a\x9b\x77\x6d\x7a\x1f\x0c\x8e\x41'; printf '%s' "$1"; } |
		    sha1sum)
		h=${h:0:12}5${h:13:3}$(printf '%x' $((0x${h:16:1} & 3 | 8)))${h:17:15}
		h=${h^^}
		echo "${h:0:8}-${h:8:4}-${h:12:4}-${h:16:4}-${h:20:12}"
	}
	maintainer=$(package_field Maintainer)
	target "$preset"
	# wixl knows no Arm64: such a package is made as x64, whose tables are
	# the same, and its platform set below.
	platform=$t_msi_platform template=$t_msi_template
	case $platform in
	x64) programs=ProgramFiles64Folder is64=yes ;;
	*) programs=ProgramFilesFolder is64=no ;;
	esac
	files=
	for f in "$dir"/*; do
		id=${f##*/}
		id=${id//-/_}
		key=
		[ "${f##*/}" != waitsec.exe ] || key=' KeyPath="yes"'
		files+="<File Id=\"$id\" Name=\"${f##*/}\" Source=\"${f##*/}\"$key/>"
	done
	cat >"$work/waitsec.wxs" <<WXS
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="$(code "product $preset $version")" Name="waitsec" Language="1033"
      Version="$version" Manufacturer="${maintainer%% <*}"
      UpgradeCode="$(code "upgrade $t_upgrade")">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
        Description="waitsec $version"
        Comments="$(package_field Summary)"/>
    <MajorUpgrade DowngradeErrorMessage="A newer version of waitsec is already installed."/>
    <Media Id="1" Cabinet="waitsec.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="$programs">
        <Directory Id="INSTALLDIR" Name="waitsec">
          <Component Id="waitsec" Guid="$(code "component $t_upgrade")" Win64="$is64">
            $files
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="waitsec" Level="1">
      <ComponentRef Id="waitsec"/>
    </Feature>
  </Product>
</Wix>
WXS
	(cd "$dir" && wixl -a "$platform" -o "$work/waitsec.msi" "$work/waitsec.wxs")

	# The machine's PATH (*), which wixl cannot write: the folder goes in
	# front on install (=, [~] last; Windows takes no [~] after +) and
	# comes out on removal (-), with the actions that do it.  In front,
	# because wine's msi takes an entry out with the separator after it:
	# one at the end leaves a ";", and the next install goes after that
	# empty entry, where wine's cmd stops searching.  Windows takes either
	# out exactly.
	printf '%s\n' 'Environment	Name	Value	Component_' 's72	l255	L255	s72' \
	    'Environment	Environment' 'PATH	=-*PATH	[INSTALLDIR];[~]	waitsec' \
	    >"$work/Environment.idt"
	msiinfo export "$work/waitsec.msi" InstallExecuteSequence >"$work/InstallExecuteSequence.idt"
	printf '%s\n' 'RemoveEnvironmentStrings		3300' 'WriteEnvironmentStrings		5200' \
	    >>"$work/InstallExecuteSequence.idt"
	# The versions that this one replaces: wixl's leave out its own, which
	# another target of the line has too.  Each target had a line of its own
	# up to 1.1.0: its old code goes too.  Attributes: 1 keeps the features,
	# 512 takes VersionMax in, 2 only detects.
	lines=$t_upgrade
	for other in $(targets windows); do
		target "$other"
		[ "$t_upgrade" != "$lines" ] || [ "$other" = "$lines" ] || lines+=" $other"
	done
	target "$preset"
	{
		printf '%s\n' 'UpgradeCode	VersionMin	VersionMax	Language	Attributes	Remove	ActionProperty' \
		    's38	S20	S20	S255	i4	S255	s72' 'Upgrade	UpgradeCode	VersionMin	VersionMax	Language	Attributes'
		for line in $lines; do
			printf '{%s}\t\t%s\t\t513\t\tWIX_UPGRADE_DETECTED\n' "$(code "upgrade $line")" "$version"
		done
		printf '{%s}\t%s\t\t\t2\t\tWIX_DOWNGRADE_DETECTED\n' "$(code "upgrade $t_upgrade")" "$version"
	} >"$work/Upgrade.idt"
	(cd "$work" && msibuild waitsec.msi -i Environment.idt -i InstallExecuteSequence.idt -i Upgrade.idt)

	# The codes and times that wixl makes anew each run, and the platform.
	/usr/bin/python3 - "$work/waitsec.msi" "$(code "package $preset $version")" "$template;1033" <<'PY'
import os, sys
import gi
gi.require_version("Libmsi", "1.0")
from gi.repository import Libmsi
path, package_code, template = sys.argv[1:]
db = Libmsi.Database.new(path, Libmsi.DbFlags.TRANSACT, None)
info = Libmsi.SummaryInfo.new(db, 20)
info.set_string(Libmsi.Property.UUID, "{" + package_code + "}")
info.set_string(Libmsi.Property.TEMPLATE, template)
# FILETIME: 100 ns steps since 1601.
filetime = (int(os.environ["SOURCE_DATE_EPOCH"]) + 11644473600) * 10000000
for prop in (Libmsi.Property.CREATED_TM, Libmsi.Property.LASTSAVED_TM):
    info.set_filetime(prop, filetime)
info.persist()
db.commit()
PY
	install -m 644 "$work/waitsec.msi" "$out"
)

make_msi() { # each Windows target's MSI, of the zip's signed exe and documents
	local preset
	for preset in $(targets windows); do
		msi_package "$out/$name-$preset.msi" "$version" "$preset" "$work/zip/$name-$preset"
		authenticode "$out/$name-$preset.msi"
	done
}
