#!/usr/bin/env bash
# Builds the Debian package and checks that it installs and runs on a clean
# Debian system: a minimal chroot made with debootstrap from the archive that
# this machine's apt uses, `apt-get install ./tilewright_*.deb` inside, then
# an image converted to DC6 and back, compared byte for byte with the same
# conversion by the freshly built tool outside the chroot.
#
#   sudo bash doc/check-package.sh          # from the repository root
#
# Needs root (debootstrap, chroot) and the network to the Debian archive;
# takes a few minutes.  Keeps nothing: the chroot is removed at the end.
# The package is left in build/package/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then
  echo "check-package.sh: run as root (debootstrap and chroot need it)" >&2
  exit 1
fi
bash "$root/tools/ensure-packages.sh" g++ make cmake pkg-config liballegro4-dev libloadpng4-dev libisal-dev zlib1g-dev \
  dpkg-dev debootstrap debian-archive-keyring

# The package, from a release build without the test suite.
build="$root/build/package"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTILEWRIGHT_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
rm -f "$build"/tilewright_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb="$(ls "$build"/tilewright_*.deb)"
echo "== package $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends
dpkg-deb --contents "$deb" | awk '{print "   " $6}'

# The archive: the sources apt uses here, as apt itself reads them, for
# this release (its own suite first, then e.g. -updates and -security).
. /etc/os-release
codename="${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}"
mapfile -t sources < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Created-By: Packages' |
  awk -v c="$codename" '$3 == "main" && ($2 == c || index($2, c "-") == 1)' | sort -u -k2,2)
mirror=""
for line in "${sources[@]}"; do
  read -r uri suite _ <<<"$line"
  [ "$suite" = "$codename" ] && mirror="$uri"
done
if [ -z "$mirror" ]; then
  echo "check-package.sh: apt has no source for $codename main (see /etc/apt/sources.list*)" >&2
  exit 1
fi
echo "== debootstrap $codename from $mirror"

work="$(mktemp -d /tmp/tilewright-chroot.XXXXXX)"
chroot_dir="$work/root"
cleanup() {
  mountpoint -q "$chroot_dir/proc" && umount "$chroot_dir/proc"
  rm -rf "$work"
}
trap cleanup EXIT
debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
  "$codename" "$chroot_dir" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -n 20 "$work/debootstrap.log"; exit 1; }
for line in "${sources[@]}"; do
  read -r uri suite component <<<"$line"
  echo "deb $uri $suite $component"
done >"$chroot_dir/etc/apt/sources.list"
mount -t proc proc "$chroot_dir/proc"
cp "$deb" "$root/examples/sprite.bmp" "$chroot_dir/tmp/"
in_chroot() { chroot "$chroot_dir" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"; }

echo "== apt-get install ./$(basename "$deb") in the chroot"
in_chroot apt-get update -q >/dev/null
in_chroot sh -c "cd /tmp && DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o Dpkg::Use-Pty=0 \
  ./$(basename "$deb")" >"$work/install.log" 2>&1 || { tail -n 20 "$work/install.log"; exit 1; }
awk '/^The following NEW/ {show = 1; print; next} show && /^  / {print; next} {show = 0}' "$work/install.log"
in_chroot dpkg -L tilewright | grep -E 'bin/tilewright|man1/tilewright'

echo "== conversion in the chroot"
in_chroot sh -c 'cd /tmp && tilewright sprite.bmp && tilewright sprite.dc6 >dc6.log && tail -n 1 dc6.log'

# The same conversion outside, by the tool just built: equal bytes.
expected="$work/expected"
mkdir "$expected"
cp "$root/examples/sprite.bmp" "$expected/"
(cd "$expected" && "$build/tilewright" sprite.bmp >/dev/null && "$build/tilewright" sprite.dc6 >/dev/null)
cmp "$expected/sprite.dc6" "$chroot_dir/tmp/sprite.dc6"
cmp "$expected/sprite_NEW.pcx" "$chroot_dir/tmp/sprite_NEW.pcx"
echo "== ok: the package installs on a clean $codename and converts as the built tool does"
