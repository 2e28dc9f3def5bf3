#!/usr/bin/env bash
# The Debian package without a running init: built by CPack, checked with
# dpkg-deb, unpacked into a folder root, its status-host run from there (it
# finds its plug-in and library by its RPATH alone), its unit checked with
# systemd-analyze where there is one, its man page against --help, and removed.
set -euo pipefail
build=$1
command -v dpkg-deb >/dev/null || { echo "SKIP: dpkg-deb is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/status-host_*.deb)
dpkg-deb --info "$deb" >"$work/info"
grep -q '^ Package: status-host$' "$work/info" || fail "package name: $(cat "$work/info")"
grep -q '^ Depends: .*libc6' "$work/info" || fail "no shared-library dependencies found: $(cat "$work/info")"
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/default/status-host || fail "conffiles"

root="$work/root"
dpkg-deb -x "$deb" "$root"
for file in usr/bin/status-host usr/bin/status-host-writer usr/lib/status-host/status-statvfs usr/lib/status-host/Status.Acquisition.so usr/lib/status-host/libRtRixApi.so usr/lib/status-host/libstatus_platform.so \
            usr/lib/status-host/status-host-web.so usr/lib/status-host/status-host-gzip.so \
            usr/share/man/man1/status-host.1 usr/share/doc/status-host/usage.md \
            usr/share/doc/status-host/examples usr/share/status-host/monitoring/status-host-rules.yml \
            usr/share/status-host/monitoring/status-host-dashboard.json \
            usr/lib/systemd/system/status-host.service etc/default/status-host; do
  [ -e "$root/$file" ] || fail "the package lacks /$file"
done

# Run from the folder root, with nothing of the build tree on its library path.
installed="$root/usr/bin/status-host"
version=$(cd "$work" && env -u LD_LIBRARY_PATH "$installed" --version) || fail "--version: $version"
echo "$version" | grep -q "^status-host [0-9]" || fail "--version: $version"
echo "$version" | grep -q "/usr/bin/../lib/status-host/Status.Acquisition.so 01.00.00.50700$" || fail "--version: $version"
# A recording, so that the installed writer program and the free-space helper are used too.
run=$(cd "$work" && env -u LD_LIBRARY_PATH TMPDIR="$work" "$installed" --seconds 1.5 --quiet --record run.csv 2>&1) ||
  fail "a short run: $run"
echo "$run" | grep -q "time is up" || fail "a short run: $run"
echo "$run" | grep -q "CPU load of status-host processes" || fail "a short run: $run"
if echo "$run" | grep -qi "warning\|unreadable\|could not"; then fail "a short run: $run"; fi
[ "$(wc -l <"$work/run.csv")" -gt 1 ] || fail "the recording is empty: $(cat "$work/run.csv")"
# A served run finds its compression module in the installed plug-in folder.
served=$(cd "$work" && env -u LD_LIBRARY_PATH "$installed" --serve 127.0.0.1:0 --seconds 1 --quiet 2>&1) ||
  fail "a served run: $served"
echo "$served" | grep -q "serving metrics at http://127.0.0.1:" || fail "a served run: $served"
if echo "$served" | grep -qi "warning"; then fail "a served run: $served"; fi

# The unit, where systemd's analyser is installed (it needs no running init).
if command -v systemd-analyze >/dev/null; then
  # Only this unit (the folder root has no sysinit.target to depend on); its
  # man page is checked against --help below, as man would not look in the root.
  out=$(systemd-analyze verify --root="$root" --recursive-errors=no --man=no \
    /usr/lib/systemd/system/status-host.service 2>&1) || fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify: $out"
else
  echo "systemd-analyze is not installed: the unit file is not verified"
fi

# Every option of --help is in the man page.
help=$(env -u LD_LIBRARY_PATH "$installed" --help)
for option in $(echo "$help" | grep -o -- '--[a-z][a-z-]*' | sort -u); do
  grep -qF -- "${option//-/\\-}" "$root/usr/share/man/man1/status-host.1" || fail "the man page lacks $option"
done

rm -rf "$root"
[ ! -e "$root" ] || fail "the folder root is still there"
echo "package $(basename "$deb"): unpacked, ran, removed"
