#!/usr/bin/env bash
# Builds the Debian package and checks that it installs and runs on a clean
# Debian system: a fresh minimal chroot (tools/debian-chroot.sh) of this
# machine's release, `apt-get install ./tilewright_*.deb` inside, then
# an image converted to DC6 and back, compared byte for byte with the same
# conversion by the freshly built tool outside the chroot.
#
#   bash doc/check-package.sh          # as root, from anywhere
#
# Needs root (debootstrap, chroot) and the network to the Debian archive;
# takes a minute or two.  The chroot is removed at the end; only the
# debootstrap tarball that tools/debian-chroot.sh caches is kept.
# The package is left in build/package/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then
  echo "check-package.sh: run as root (debootstrap and chroot need it)" >&2
  exit 1
fi
bash "$root/tools/ensure-packages.sh" build package chroot

# The package, from a release build without the test suite.
build="$root/build/package"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTILEWRIGHT_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -f "$build"/tilewright_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/tilewright_*.deb)"
echo "== package $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends
# Its dependencies, read from the binary by dpkg-shlibdeps: the C runtime
# (the C++ runtime is linked in), libdeflate, ISA-L and zlib, and no game
# or display library.
case "$(dpkg-deb --field "$deb" Depends)" in
  *liballegro* | *libloadpng* | *libx11*)
    echo "check-package.sh: the package depends on a game or display library" >&2
    exit 1
    ;;
esac
dpkg-deb --contents "$deb" | awk '{print "   " $6}'

# A fresh minimal chroot of this release, from the archive apt uses here.
. "$root/tools/debian-chroot.sh"
debian_archive || exit 1
echo "== fresh $debian_codename chroot from $debian_mirror"
work="$(mktemp -d /tmp/tilewright-chroot.XXXXXX)"
chroot_dir="$work/root"
trap 'remove_chroot "$chroot_dir" && rm -rf "$work"' EXIT
make_chroot "$chroot_dir" || exit 1
mount_chroot "$chroot_dir" || exit 1
cp "$deb" "$root/examples/sprite.bmp" "$chroot_dir/tmp/"

echo "== apt-get install ./$(basename "$deb") in the chroot"
in_chroot "$chroot_dir" apt-get update -q >/dev/null
in_chroot "$chroot_dir" sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o Dpkg::Use-Pty=0 \
  ./$(basename "$deb")" >"$work/install.log" 2>&1 || { tail -n 20 "$work/install.log"; exit 1; }
awk '/^The following NEW/ {show = 1; print; next} show && /^  / {print; next} {show = 0}' "$work/install.log"
in_chroot "$chroot_dir" dpkg -L tilewright | grep -E 'bin/tilewright|man1/tilewright'

echo "== conversion in the chroot"
in_chroot "$chroot_dir" sh -c 'cd /tmp && tilewright sprite.bmp && tilewright sprite.dc6 >dc6.log && tail -n 1 dc6.log'

# The same conversion outside, by the tool just built: equal bytes.
expected="$work/expected"
mkdir "$expected"
cp "$root/examples/sprite.bmp" "$expected/"
(cd "$expected" && "$build/tilewright" sprite.bmp >/dev/null && "$build/tilewright" sprite.dc6 >/dev/null)
cmp "$expected/sprite.dc6" "$chroot_dir/tmp/sprite.dc6"
cmp "$expected/sprite_NEW.pcx" "$chroot_dir/tmp/sprite_NEW.pcx"
echo "== ok: the package installs on a clean $debian_codename and converts as the built tool does"
