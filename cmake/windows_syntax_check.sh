#!/usr/bin/env bash
# Compiles driver/, modules/ and context/ for i686-w64-mingw32 (syntax only)
# against the Windows SDK headers of mingw-w64, one compiler per CPU.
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
export cxx root
check_one() {
  if ! "$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Werror \
       -I"$root" -I"$root/platform/include" -I"$root/host/include" "$1"; then
    echo "windows syntax check: FAILED ${1#$root/}" >&2
    return 1
  fi
}
export -f check_one
if printf '%s\0' "${sources[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c 'check_one "$0"'; then
  echo "windows syntax check: ${#sources[@]} files compile for i686-w64-mingw32"
else
  exit 1
fi
