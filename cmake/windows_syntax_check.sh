#!/usr/bin/env bash
# Compiles driver/, modules/ and context/ for i686-w64-mingw32 (syntax only)
# against the Windows SDK headers of mingw-w64.
set -euo pipefail
root=${1:?source folder}
# The posix threading flavour: the plug-in uses std::mutex and std::thread.
cxx=${MINGW_CXX:-i686-w64-mingw32-g++-posix}
if ! command -v "$cxx" >/dev/null; then
  echo "windows syntax check: $cxx not found (Debian package g++-mingw-w64-i686)" >&2
  exit 1
fi
shopt -s nullglob
sources=("$root"/driver/*.cpp "$root"/modules/*.cpp "$root"/context/*.cpp)
if [ ${#sources[@]} -eq 0 ]; then
  echo "windows syntax check: no sources" >&2
  exit 1
fi
status=0
for src in "${sources[@]}"; do
  if ! "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra \
       -I"$root" -I"$root/platform/include" -I"$root/host/include" "$src"; then
    echo "windows syntax check: FAILED ${src#$root/}" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "windows syntax check: ${#sources[@]} files compile for i686-w64-mingw32"
exit $status
