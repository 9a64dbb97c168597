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

# --- ISA-L ---
isal_version="$(dpkg-query -W -f='${source:Version}' libisal-dev)"   # e.g. 2.30.0-5
isal_upstream="${isal_version%-*}"
isal_source="$out/sources/libisal-$isal_upstream"
debian_source libisal "$isal_version"
if [ ! -f "$prefix/lib/libisal.a" ] || [ "$(cat "$prefix/lib/libisal.version" 2>/dev/null)" != "$isal_version" ]; then
  echo "build-windows: building ISA-L $isal_version for Windows"
  make -C "$isal_source" -f Makefile.unx arch=mingw host_cpu=x86_64 AS=nasm \
    CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar -j"$jobs" lib isa-l.h >"$out/isal-build.log" 2>&1 ||
    { tail -20 "$out/isal-build.log"; echo "build-windows: ISA-L did not build (log: $out/isal-build.log)"; exit 1; }
  mkdir -p "$prefix/include/isa-l"
  cp "$isal_source/bin/isa-l.a" "$prefix/lib/libisal.a"
  cp "$isal_source"/include/*.h "$prefix/include/isa-l/"
  cp "$isal_source/isa-l.h" "$prefix/include/isa-l.h"
  write_pc libisal "$isal_upstream" "ISA-L" "$isal_version" isal
  echo "$isal_version" >"$prefix/lib/libisal.version"
fi

# --- libdeflate ---
deflate_version="$(dpkg-query -W -f='${source:Version}' libdeflate-dev)"   # e.g. 1.14-1
deflate_upstream="${deflate_version%-*}"
deflate_source="$out/sources/libdeflate-$deflate_upstream"
debian_source libdeflate "$deflate_version"
if [ ! -f "$prefix/lib/libdeflate.a" ] || [ "$(cat "$prefix/lib/libdeflate.version" 2>/dev/null)" != "$deflate_version" ]; then
  echo "build-windows: building libdeflate $deflate_version for Windows"
  make -C "$deflate_source" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar -j"$jobs" libdeflatestatic.lib \
    >"$out/libdeflate-build.log" 2>&1 ||
    { tail -20 "$out/libdeflate-build.log"; echo "build-windows: libdeflate did not build (log: $out/libdeflate-build.log)"; exit 1; }
  cp "$deflate_source/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"   # its name for MinGW
  cp "$deflate_source/libdeflate.h" "$prefix/include/libdeflate.h"
  write_pc libdeflate "$deflate_upstream" "libdeflate" "$deflate_version" deflate
  echo "$deflate_version" >"$prefix/lib/libdeflate.version"
fi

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
