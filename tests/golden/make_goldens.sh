#!/usr/bin/env bash
# Writes the golden runs that tests/test_golden_runs.cpp replays: for every
# case, what a reference build of tilewright does with it (exit status,
# exact standard output, and every file it leaves).  The goldens in the
# repository were made with the build of the commit named in REFERENCE;
# remake them only on purpose, with that build, when inputs are added:
#
#   bash tests/golden/make_goldens.sh <reference tilewright>
#
# Cases: every file of fuzz/corpus/, tests/fixtures/ and tests/golden/lbm/
# (the LBM inputs, made by lbm/make_inputs.sh), plus a few command lines.
# Each runs in a fresh folder with the input copied in under a fixed name,
# so that nothing printed depends on paths:
#   - a DC6 file (name ending .dc6, or starting with version 6) as x.dc6,
#     with the options its bytes 12 to 14 stand for (as fuzz_dc6 and
#     fuzz/valgrind_sweep.sh choose them: -format, -page, -width), and
#     again with -page flipped;
#   - any other file as x.<ext>, the extension named by its first bytes
#     (FORM: lbm, PNG signature: png, BM: bmp, 0x0A: pcx, else tga), with
#     no option, with -format RGBZ -trans 000000 and with -format ZRGB; a
#     PCX file also as page 1 of a set (x_dir001_page001.pcx, run as
#     x.pcx -page).
# Per case, cases/<name>/ holds `case` (lines "input <path> <as> <sha256>",
# "args ...", "status N" and "output <name> <size> <sha256>" per file left),
# `stdout`, and a copy of each output of at most $keep_bytes bytes.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
tool="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
keep_bytes=4096
out="$here/cases"
rm -rf "$out"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# run_case <name> <input path from the root, or -> <copied as> <args...>
run_case() {
  local name="$1" input="$2" as="$3"
  shift 3
  local dir="$tmp/run" case_dir="$out/$name"
  rm -rf "$dir"
  mkdir -p "$dir" "$case_dir"
  {
    if [ "$input" != - ]; then
      cp "$root/$input" "$dir/$as"
      echo "input $input $as $(sha256sum < "$root/$input" | cut -d' ' -f1)"
    fi
    echo "args $*"
    local status=0
    (cd "$dir" && "$tool" "$@" > "$tmp/stdout" < /dev/null) || status=$?
    echo "status $status"
    cp "$tmp/stdout" "$case_dir/stdout"
    local file
    for file in $(cd "$dir" && find . -type f ! -name "$as" -printf '%P\n' | LC_ALL=C sort); do
      echo "output $file $(stat -c %s "$dir/$file") $(sha256sum < "$dir/$file" | cut -d' ' -f1)"
      if [ "$(stat -c %s "$dir/$file")" -le "$keep_bytes" ]; then cp "$dir/$file" "$case_dir/$file"; fi
    done
  } > "$case_dir/case"
}

formats=(RGB BGR RGBZ BGRZ ZRGB ZBGR)

dc6_cases() {
  local name="$1" input="$2" size
  local args=(x.dc6) flipped=(x.dc6)
  size="$(stat -c %s "$root/$input")"
  if [ "$size" -ge 16 ]; then
    local format page width
    read -r format page width < <(od -An -tu1 -j12 -N3 "$root/$input")
    args+=(-format "${formats[$((format % 6))]}")
    flipped+=(-format "${formats[$((format % 6))]}")
    if [ $((page & 1)) -eq 1 ]; then args+=(-page); else flipped+=(-page); fi
    if [ $((width & 15)) -ne 0 ]; then
      args+=(-width $(((width & 15) * 256)))
      flipped+=(-width $(((width & 15) * 256)))
    fi
  else
    flipped+=(-page)
  fi
  run_case "$name" "$input" x.dc6 "${args[@]}"
  run_case "$name.flipped" "$input" x.dc6 "${flipped[@]}"
}

image_cases() {
  local name="$1" input="$2" ext
  case "$(head -c 4 "$root/$input" | od -An -tx1 | tr -d ' \n')" in
    464f524d) ext=lbm ;;
    89504e47) ext=png ;;
    424d*) ext=bmp ;;
    0a*) ext=pcx ;;
    *) ext=tga ;;
  esac
  run_case "$name" "$input" "x.$ext" "x.$ext"
  run_case "$name.rgbz-black" "$input" "x.$ext" "x.$ext" -format RGBZ -trans 000000
  run_case "$name.zrgb" "$input" "x.$ext" "x.$ext" -format ZRGB
  if [ "$ext" = pcx ]; then run_case "$name.page1" "$input" x_dir001_page001.pcx x.pcx -page; fi
}

for folder in fuzz/corpus tests/fixtures tests/golden/lbm; do
  while IFS= read -r input; do
    name="$(echo "${input#*/}" | tr / -)"
    magic="$(head -c 4 "$root/$input" | od -An -tx1 | tr -d ' \n')"
    case "$input" in *.dc6) magic=06000000 ;; esac
    if [ "$magic" = 06000000 ]; then dc6_cases "$name" "$input"; else image_cases "$name" "$input"; fi
  done < <(cd "$root" && find "$folder" -type f ! -name '.*' ! -name '*.sh' ! -name '*.py' ! -name '*.md' | LC_ALL=C sort)
done

# Command lines around the options and the start.
bmp=fuzz/corpus/image/bmp24.bmp
run_case run-no-arguments - -
run_case run-help - - --help
run_case run-h - - -h
run_case run-version - - --version
run_case run-trans-hash "$bmp" x.bmp x.bmp -trans '#FF0000'
run_case run-trans-short "$bmp" x.bmp x.bmp -trans FF -trans 00ff00
run_case run-format-missing "$bmp" x.bmp x.bmp -format
run_case run-format-unknown "$bmp" x.bmp x.bmp -format RGBA
run_case run-missing-file - - walk.bmp
run_case run-missing-pages - - walk.pcx -page
run_case run-bad-extension "$bmp" x.bmp x.jpeg

echo "goldens: $(ls "$out" | wc -l) cases, $(du -sk "$out" | cut -f1) KiB in $out"
