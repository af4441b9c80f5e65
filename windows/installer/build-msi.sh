#!/usr/bin/env bash
# Builds the Windows Installer package of a build tree's programs:
#
#   build-msi.sh BUILD_DIR VERSION OUTPUT.msi
#
# wixl compiles tavrin.wxs (from BUILD_DIR, where its File sources lie);
# msibuild then writes what wixl 0.101 leaves out: the components'
# conditions, the same version's rebuild counted as an upgrade, the public
# properties that reach the elevated part of a managed install, a rollback
# action, and a registry search in the 64-bit view.
set -euo pipefail
build=$(realpath "$1")
version=$2
out=$(realpath -m "$3")
here=$(dirname "$(realpath "$0")")

tmp=$out.tmp
rm -f "$tmp"
(cd "$build" && wixl -a x86 -D Version="$version" -o "$tmp" "$here/tavrin.wxs")

# msibuild's SQL takes no parentheses in a string: tables are changed as
# exported text and imported again.
table() { # table NAME AWK_PROGRAM: rewrites the rows of table NAME
  local idt=$tmp.$1.idt
  msiinfo export "$tmp" "$1" >"$idt"
  awk -F '\t' -v OFS='\t' -v RS='\r\n' -v ORS='\r\n' "NR <= 3 { print; next } $2 { print }" "$idt" >"$idt.new"
  mv "$idt.new" "$idt"
  msibuild "$tmp" -i "$idt"
  rm -f "$idt"
}
# Wine's msi weighs a component's condition again at uninstall, where the
# install's properties are gone: `OR REMOVE~="ALL"` lets it remove what the
# install put there. Windows weighs them at install only.
table Component '
  $1 == "Service" { $5 = "NOT NOSERVICE OR REMOVE~=\"ALL\"" }
  $1 == "DaemonAtLogon" { $5 = "NOSERVICE OR REMOVE~=\"ALL\"" }
  $1 == "Reach" { $5 = "(REACH AND NOT NOSERVICE) OR REMOVE~=\"ALL\"" }'
# 513: migrate the feature states, and the highest version inclusive, so
# that a package rebuilt with the same version replaces the installed one
# instead of landing beside it.
table Upgrade '$7 == "WIX_UPGRADE_DETECTED" { $5 = 513 }'
table Property '$1 == "SecureCustomProperties" { $2 = $2 ";NOSERVICE;REACH" }'
# wixl 0.101 knows no Execute="rollback" and writes the action as an
# immediate one: 3442 is an executable named by a property (50) whose exit
# code is ignored (64), run only when the install rolls back (256), in the
# script (1024), without impersonation (2048).
table CustomAction '$1 == "RollBackFirewallRule" { $2 = 3442 }'
# wixl 0.101 writes a long file name alone, where Windows Installer wants a
# short name before a long one that is not 8.3 (SHORT|LONG).
table File '
  $1 == "NarrowRegular" { $3 = "LSNREG.TTF|" $3 }
  $1 == "NarrowBold" { $3 = "LSNBOLD.TTF|" $3 }
  $1 == "NarrowLicence" { $3 = "LSNLIC.TXT|" $3 }'
# 18: a raw value (2) read in the 64-bit view of the registry (16).
table RegLocator '$1 == "NsisUninstallEntry64" { $5 = 18 }'
mv "$tmp" "$out"
