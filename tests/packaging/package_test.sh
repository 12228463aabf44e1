#!/usr/bin/env bash
# The Debian packages as a user gets them: builds them (scripts/package.sh, on the
# release flavour's build), has lintian check them, unpacks them into a temporary root
# and, from there and with no environment help (no LD_LIBRARY_PATH), runs the programs,
# checks the service unit, the desktop and AppStream files and the manual pages, and
# starts the server the way the unit does, under a stand-in for the service manager's
# notify socket (build/release/bin/e2e_service_test). Then the same programs from
# "cmake --install" into another prefix. Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/../.."
fail() { echo "package test: $*" >&2; exit 1; }

scripts/package.sh
debs=(build/packages/*.deb)
[ ${#debs[@]} -eq 3 ] || fail "expected 3 packages, found ${#debs[@]}"

echo "== lintian"
if ! report=$(lintian --fail-on error "${debs[@]}" 2>&1); then
  echo "$report"
  fail "lintian reports errors"
fi
grep -v 'running with root privileges' <<<"$report" || echo "lintian: no tags"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
bin=$root/usr/bin
unit=$root/usr/lib/systemd/system/vx-record-server.service

echo "== installed libraries are found through RUNPATH (\$ORIGIN) only"
while IFS= read -r -d '' f; do
  if file -b "$f" | grep -q '^ELF'; then
    runpath=$(readelf -d "$f" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [ -n "$runpath" ] || fail "$f has no RUNPATH"
    IFS=: read -ra entries <<<"$runpath"
    for e in "${entries[@]}"; do
      [[ "$e" == '$ORIGIN'* ]] || fail "$f searches $e"
    done
  fi
done < <(find "$root/usr" -type f \( -path '*/bin/*' -o -name '*.so' \) -print0)

# The programs and the drivers from a tree of installed files, by themselves.
run_programs() {
  local prefix=$1 work
  work=$(mktemp -d "$root/work.XXXXXX")
  [ "$(env -i "$prefix/bin/vxdemodata" --version)" = "vxdemodata 1.0.0" ] ||
    fail "vxdemodata --version"
  for program in vxdemoabc vxabcdem; do
    env -i "$prefix/bin/$program" --version | grep -qx "$program 1.0.0" || fail "$program --version"
  done
  (cd / && env -i "$prefix/bin/vxdemodata" create "$work" 50 --seed 7) 2>/dev/null ||
    fail "vxdemodata create"
  local listed
  listed=$(cd / && env -i "$prefix/bin/vxdemodata" list "$work" --order SUB:BYLASTNAME --limit 5)
  echo "$listed"
  [ "$(wc -l <<<"$listed")" -eq 6 ] || fail "vxdemodata list: expected a heading and 5 subjects"
}
echo "== programs from the unpacked packages"
run_programs "$root/usr"

echo "== the service unit"
if command -v systemd-analyze >/dev/null; then
  # The unit names the installed paths; here they lie under the temporary root.
  # verify writes a line for every problem but exits 0 on many, so any line fails.
  checked=$(mktemp -d "$root/unit.XXXXXX")
  sed -e "s#/usr/bin/#$root/usr/bin/#" -e "s#/usr/share/vx-record-server#$root&#" "$unit" \
    >"$checked/vx-record-server.service"
  report=$(MANPATH=$root/usr/share/man systemd-analyze verify "$checked/vx-record-server.service" 2>&1) ||
    fail "systemd-analyze verify: $report"
  [ -z "$report" ] || fail "systemd-analyze verify: $report"
  echo "systemd-analyze verify: clean"
else
  echo "systemd-analyze not available: unit not verified"
fi
grep -qx 'Type=notify' "$unit" || fail "the unit is not Type=notify"

echo "== desktop entries and AppStream file"
desktop-file-validate "$root"/usr/share/applications/*.desktop || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$root"/usr/share/metainfo/*.metainfo.xml ||
  fail "appstreamcli validate"
for icon in 16x16/apps/vxdemoabc.png 32x32/apps/vxdemoabc.png 48x48/apps/vxdemoabc.png \
    64x64/apps/vxdemoabc.png scalable/apps/vxdemoabc.svg; do
  [ -s "$root/usr/share/icons/hicolor/$icon" ] || fail "missing icon $icon"
done

echo "== manual pages"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(zcat "$page" | LC_ALL=C.UTF-8 groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "groff on $page: $warnings"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man -l $page: $warnings"
  zcat "$page" | grep -q '^\.SH EXIT STATUS' || fail "$page has no exit status"
done
echo "3 pages render without warnings"

echo "== the server as the unit starts it, readiness told on NOTIFY_SOCKET"
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
program=${exec_start%% *}
VX_SERVICE_PROGRAM=$root$program VX_SERVICE_ARGS=${exec_start#* } \
  VX_SERVICE_SETTINGS=$root/usr/share/vx-record-server/vxdemoabc.INI \
  scripts/isolated.sh build/release/bin/e2e_service_test

echo "== cmake --install into another prefix"
prefix=$root/prefix
for component in relay demo; do
  cmake --install build/release --prefix "$prefix" --component "$component" >/dev/null
done
run_programs "$prefix"
echo "package test: passed"
