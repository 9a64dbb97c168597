#!/bin/bash
# Builds the 64-bit Windows program on Debian, cross-compiled with
# MinGW-w64, and its zip:
#
#   build/windows/tilewright.exe
#   build/windows/tilewright-<version>-windows-x86_64.zip
#
# It installs the packages it needs (tools/packages, groups build and
# windows), fetches Debian's sources of ISA-L (libisal) and libdeflate, at
# the versions the Linux build links, through an apt configuration of its
# own in build/windows/apt, so that the system's sources and package lists
# are never changed, builds them for Windows (ISA-L with nasm), and links
# them and MinGW-w64's zlib (libz-mingw-w64-dev) statically into the
# program.  libdeflate at the Linux build's version codes PNG files to the
# same bytes as there.
#
#   bash tools/build-windows.sh           # the program and the zip
#   bash tools/build-windows.sh --tests   # also the Windows platform tests, run under Wine by ctest
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
with_tests=OFF
for argument in "$@"; do
  case "$argument" in
    --tests) with_tests=ON ;;
    *) echo "build-windows: unknown argument $argument (known: --tests)"; exit 1 ;;
  esac
done
started=$SECONDS
bash tools/ensure-packages.sh build windows

out="$root/build/windows"
prefix="$out/prefix"   # the libraries built for Windows
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
jobs="${JOBS:-8}"
mkdir -p "$out" "$prefix/lib/pkgconfig" "$prefix/include"

# --- Debian's source packages, at the Linux build's versions ---
# debian_source PACKAGE VERSION: unpacks PACKAGE's source at VERSION into
# build/windows/sources (once).  A private apt: its own source list, with a
# deb-src entry for every deb entry of apt's own sources, and its own
# package lists.
apt_dir="$out/apt"
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=")
debian_source() {
  local package=$1 version=$2 file
  [ -f "$out/sources/$package-$version.unpacked" ] && return 0
  if [ ! -f "$apt_dir/updated" ]; then
    rm -rf "$apt_dir"
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial"
    eval "$(apt-config shell system_list Dir::Etc::sourcelist/f system_parts Dir::Etc::sourceparts/d)"
    : >"$apt_dir/sources.list"
    if [ -f "$system_list" ]; then
      sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$system_list" >>"$apt_dir/sources.list"
    fi
    for file in "$system_parts"/*.list; do
      [ -f "$file" ] && sed -n 's/^[[:space:]]*deb\([[:space:]]\)/deb-src\1/p' "$file" >>"$apt_dir/sources.list"
    done
    for file in "$system_parts"/*.sources; do
      [ -f "$file" ] && sed 's/^Types:.*/Types: deb-src/' "$file" >"$apt_dir/sources.list.d/$(basename "$file")"
    done
    # A source that fails to update is left out; the fetch below says so.
    apt-get "${apt_options[@]}" -q update || true
    touch "$apt_dir/updated"
  fi
  echo "build-windows: fetching Debian's source of $package $version"
  mkdir -p "$out/sources"
  rm -rf "$out/sources/$package-${version%-*}"
  (cd "$out/sources" && apt-get "${apt_options[@]}" -q source "$package=$version")
  touch "$out/sources/$package-$version.unpacked"
}

# The pkg-config file of a library installed by hand in the prefix: its
# package name, upstream version, name, Debian version and -l name.
write_pc() {
  printf '%s\n' "prefix=$prefix" 'libdir=${prefix}/lib' 'includedir=${prefix}/include' '' "Name: $1" \
    "Description: $3 built for Windows from Debian's $1 $4" "Version: $2" "Libs: -L\${libdir} -l$5" \
    'Cflags: -I${includedir}' >"$prefix/lib/pkgconfig/$1.pc"
}

# windows_library PACKAGE DEV_PACKAGE TITLE NAME: fetches PACKAGE's source
# at the version of the Linux build's DEV_PACKAGE into $library_source and,
# unless lib<NAME>.a is in the prefix at that version, builds it for Windows
# and installs it there with build_PACKAGE (its output in
# build/windows/PACKAGE-build.log), with its pkg-config file.
windows_library() {
  local package=$1 dev=$2 title=$3 name=$4 version upstream log
  version="$(dpkg-query -W -f='${source:Version}' "$dev")"   # e.g. 2.30.0-5
  upstream="${version%-*}"
  library_source="$out/sources/$package-$upstream"
  log="$out/$package-build.log"
  debian_source "$package" "$version"
  if [ -f "$prefix/lib/lib$name.a" ] && [ "$(cat "$prefix/lib/lib$name.version" 2>/dev/null)" = "$version" ]; then
    return 0
  fi
  echo "build-windows: building $title $version for Windows"
  # Each step chained: errexit does not hold in a function run before ||.
  "build_$package" "$library_source" >"$log" 2>&1 ||
    { tail -20 "$log"; echo "build-windows: $title did not build (log: $log)"; exit 1; }
  write_pc "$package" "$upstream" "$title" "$version" "$name"
  echo "$version" >"$prefix/lib/lib$name.version"
}

# ISA-L, its assembly by nasm, installed by hand.
build_libisal() {
  make -C "$1" -f Makefile.unx arch=mingw host_cpu=x86_64 AS=nasm \
    CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar -j"$jobs" lib isa-l.h &&
    mkdir -p "$prefix/include/isa-l" &&
    cp "$1/bin/isa-l.a" "$prefix/lib/libisal.a" &&
    cp "$1"/include/*.h "$prefix/include/isa-l/" &&
    cp "$1/isa-l.h" "$prefix/include/isa-l.h"
}

# libdeflate's static library, under the name MinGW looks for.
build_libdeflate() {
  make -C "$1" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar -j"$jobs" libdeflatestatic.lib &&
    cp "$1/libdeflatestatic.lib" "$prefix/lib/libdeflate.a" &&
    cp "$1/libdeflate.h" "$prefix/include/libdeflate.h"
}

windows_library libisal libisal-dev ISA-L isal
isal_source=$library_source
windows_library libdeflate libdeflate-dev libdeflate deflate
deflate_source=$library_source

# --- GoogleTest for the platform tests, from Debian's sources ---
if [ "$with_tests" = ON ] && [ ! -f "$prefix/lib/libgtest.a" ]; then
  echo "build-windows: building GoogleTest for Windows"
  cmake -S /usr/src/googletest -B "$out/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTILEWRIGHT_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_GMOCK=OFF >"$out/googletest-build.log" 2>&1
  cmake --build "$out/googletest" -j"$jobs" >>"$out/googletest-build.log" 2>&1
  cmake --install "$out/googletest" >>"$out/googletest-build.log" 2>&1
fi

# --- the program ---
cmake -S "$root" -B "$out/program" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTILEWRIGHT_WINDOWS_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DTILEWRIGHT_TESTS="$with_tests" >"$out/program-configure.log" 2>&1 ||
  { cat "$out/program-configure.log"; exit 1; }
cmake --build "$out/program" -j"$jobs"
x86_64-w64-mingw32-strip -o "$out/tilewright.exe" "$out/program/tilewright.exe"

# Only Windows' own DLLs: the C runtime and the system's.
imports="$(x86_64-w64-mingw32-objdump -p "$out/tilewright.exe" | awk '/DLL Name:/ {print $3}')"
for dll in $imports; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll | advapi32.dll | bcrypt.dll | user32.dll) ;;
    *) echo "build-windows: tilewright.exe imports $dll, which Windows does not ship"; exit 1 ;;
  esac
done
echo "build-windows: tilewright.exe imports" $imports

# --- the zip: the program, its documents and the notices of what is built into it ---
version="$(sed -n 's/^project(tilewright VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
name="tilewright-$version-windows-x86_64"
stage="$out/zip/$name"
rm -rf "$out/zip"
mkdir -p "$stage/notices"
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }   # text for Notepad: CR LF line ends
cp "$out/tilewright.exe" "$stage/"
crlf README.md "$stage/README.md"
crlf LICENSE "$stage/LICENSE.txt"
groff -man -Tutf8 -P-cbou doc/tilewright.1 2>/dev/null >"$out/zip/tilewright.txt"
crlf "$out/zip/tilewright.txt" "$stage/tilewright.txt"
crlf "$isal_source/LICENSE" "$stage/notices/ISA-L.txt"
crlf "$deflate_source/COPYING" "$stage/notices/libdeflate.txt"
crlf /usr/share/doc/libz-mingw-w64-dev/copyright "$stage/notices/zlib.txt"
crlf /usr/share/doc/mingw-w64-common/copyright "$stage/notices/MinGW-w64-runtime.txt"
crlf /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/notices/GCC-runtime.txt"
rm -f "$out/$name.zip"
(cd "$out/zip" && zip -q -X -r "$out/$name.zip" "$name")
echo "build-windows: wrote build/windows/tilewright.exe ($(stat -c %s "$out/tilewright.exe") bytes)" \
  "and build/windows/$name.zip ($(stat -c %s "$out/$name.zip") bytes) in $((SECONDS - started)) s"

if [ "$with_tests" = ON ]; then
  ctest --test-dir "$out/program" -j"$jobs" --output-on-failure
fi
