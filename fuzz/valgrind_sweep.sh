#!/usr/bin/env bash
# Runs the plain (not sanitized) tool under valgrind on every file in the
# given folders and fails on any memory error.  It complements the
# sanitizer builds where they cannot see: reads of uninitialised memory, and
# the inside of libdeflate, ISA-L and zlib, which are not built with
# sanitizers.
#
# A DC6 file (name ending .dc6, or starting with version 6) is read with
# the options its bytes 12 to 14 stand for, as fuzz_dc6 reads them; any
# other file is converted as the image type its first bytes name (FORM:
# LBM, PNG signature, BM: BMP, 0x0A: PCX, else TGA).
#
#   bash fuzz/valgrind_sweep.sh <tilewright> <folder>...
set -euo pipefail

if [ "${1:-}" = "--one" ]; then
  tool="$2" file="$3"
  dir="$(mktemp -d)"
  trap 'rm -rf "$dir"' EXIT
  magic="$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')"
  kind="$magic"
  case "$file" in *.dc6) kind=06000000 ;; esac
  case "$kind" in
    06000000)
      cp "$file" "$dir/x.dc6"
      args=(x.dc6)
      if [ "$(stat -c %s "$file")" -ge 16 ]; then
        read -r format page width < <(od -An -tu1 -j12 -N3 "$file")
        formats=(RGB BGR RGBZ BGRZ ZRGB ZBGR)
        args+=(-format "${formats[$((format % 6))]}")
        if [ $((page & 1)) -eq 1 ]; then args+=(-page); fi
        if [ $((page & 4)) -eq 4 ]; then args+=(-png); fi
        if [ $((width & 15)) -ne 0 ]; then args+=(-width $(((width & 15) * 256))); fi
      fi
      ;;
    *)
      case "$magic" in
        464f524d) ext=lbm ;;
        89504e47) ext=png ;;
        424d*) ext=bmp ;;
        0a*) ext=pcx ;;
        *) ext=tga ;;
      esac
      cp "$file" "$dir/x.$ext"
      args=("x.$ext")
      ;;
  esac
  # The tool's own status (0 or 1) does not matter here, only valgrind's.
  status=0
  report="$(cd "$dir" && valgrind -q --error-exitcode=99 "$tool" "${args[@]}" 2>&1 >/dev/null)" || status=$?
  if [ "$status" -eq 99 ]; then
    echo "valgrind: memory error on $file (tilewright ${args[*]})"
    echo "$report" | head -n 40
    exit 1
  fi
  exit 0
fi

tool="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
shift
count="$(find "$@" -type f ! -name '.*' ! -name '*.sh' ! -name '*.py' | wc -l)"
echo "valgrind: tilewright on $count files"
find "$@" -type f ! -name '.*' ! -name '*.sh' ! -name '*.py' -print0 |
  xargs -0 -P "$(nproc)" -n 1 bash "$0" --one "$tool"
echo "valgrind: no memory errors on $count files"
