# Fresh minimal Debian systems, for the checks that must run where nothing
# is installed yet (.ci/run, doc/check-package.sh).  Sourced; needs root.
#
#   . tools/debian-chroot.sh
#   debian_archive || ...          # the release and archive apt uses here
#   trap 'remove_chroot "$dir"' EXIT
#   make_chroot "$dir" || ...      # debootstrap --variant=minbase, + git, ca-certificates
#   mount_chroot "$dir"            # /proc, /sys and /dev
#   in_chroot "$dir" command...
#
# A chroot is the host's release from the archive apt uses on this machine,
# the minimal base with only git and ca-certificates added, and no package
# lists: a fresh machine before its first apt-get update.  debootstrap's
# result is kept as a tarball under /var/cache/tilewright (for a week at
# most) and unpacked afresh for every chroot, so that no chroot in which
# packages were installed is ever used twice: that would hide a package
# missing from a list.

chroot_cache=/var/cache/tilewright
chroot_cache_days=7

# Sets debian_codename, debian_mirror (the URI apt fetches the release's own
# suite from) and debian_sources (one "URI suite component" line for each
# suite of this release that apt knows: the release, -updates, -security),
# all read from apt itself.  Fails with a message when apt has no source.
debian_archive() {
  debian_codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
  if [ -z "$debian_codename" ]; then
    echo "no VERSION_CODENAME in /etc/os-release"
    return 1
  fi
  mapfile -t debian_sources < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
    'Created-By: Packages' 2>/dev/null |
    awk -v c="$debian_codename" '$3 == "main" && ($2 == c || index($2, c "-") == 1)' | sort -u -k2,2)
  debian_mirror=""
  local uri suite line
  for line in "${debian_sources[@]}"; do
    read -r uri suite _ <<<"$line"
    [ "$suite" = "$debian_codename" ] && debian_mirror="$uri"
  done
  if [ -z "$debian_mirror" ]; then
    echo "apt has no source for $debian_codename main (see /etc/apt/sources.list*)"
    return 1
  fi
}

# True when the archive answers: its Release file for the codename can be
# fetched.
archive_reachable() {
  local file
  file="$(mktemp)"
  timeout 60 /usr/lib/apt/apt-helper download-file "${debian_mirror%/}/dists/$debian_codename/InRelease" \
    "$file" >/dev/null 2>&1
  local status=$?
  rm -f "$file"
  return $status
}

# Makes a fresh chroot in the new folder $1 (its parent must exist).
make_chroot() {
  local root="$1" arch tarball
  arch="$(dpkg --print-architecture)"
  tarball="$chroot_cache/$debian_codename-$arch-$(echo "$debian_mirror" | md5sum | cut -c1-8).tar"
  mkdir -p "$chroot_cache"
  (
    flock 9
    if [ -z "$(find "$tarball" -mtime -"$chroot_cache_days" 2>/dev/null)" ]; then
      echo "debootstrap --variant=minbase $debian_codename from $debian_mirror (kept in $tarball)"
      local base="$tarball.base"
      rm -rf --one-file-system "$base"
      if ! debootstrap --variant=minbase --include=git,ca-certificates \
          --keyring=/usr/share/keyrings/debian-archive-keyring.gpg \
          "$debian_codename" "$base" "$debian_mirror" >"$tarball.log" 2>&1; then
        tail -n 20 "$tarball.log"
        remove_chroot "$base"
        exit 1
      fi
      # No package lists and no downloaded packages: apt-get update is the
      # first thing a fresh machine needs.
      rm -rf "$base"/var/lib/apt/lists/* "$base"/var/cache/apt/*.bin "$base"/var/cache/apt/archives/*.deb
      tar -C "$base" --numeric-owner -cf "$tarball.new" . && mv "$tarball.new" "$tarball"
      local status=$?
      remove_chroot "$base"
      exit $status
    fi
  ) 9>"$chroot_cache/lock" || return 1
  mkdir "$root" && tar -C "$root" --numeric-owner -xpf "$tarball" || return 1
  local line
  for line in "${debian_sources[@]}"; do
    echo "deb $line"
  done >"$root/etc/apt/sources.list"
  cp -L /etc/resolv.conf /etc/hosts "$root/etc/"
}

# Mounts /proc, /sys and /dev in the chroot $1.  /sys and /dev are the
# host's, bound with what is mounted below them; as slaves, so that
# unmounting them here never unmounts anything of the host's.
mount_chroot() {
  local root="$1"
  mount -t proc proc "$root/proc" &&
    mount --rbind /sys "$root/sys" && mount --make-rslave "$root/sys" &&
    mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev"
}

# Every mount point at or below $1, deepest first.
mounts_below() {
  awk -v r="$1" '$5 == r || index($5, r "/") == 1 {print $5}' /proc/self/mountinfo | sort -r
}

# Unmounts everything below the chroot $1 (its /proc, /sys and /dev, and
# whatever was mounted inside it), then removes it.  Never removes a folder
# that still has anything mounted in it.
remove_chroot() {
  local root="$1" pass mount
  [ -e "$root" ] || return 0
  for pass in 1 2 3 4 5 6 7 8; do
    [ -n "$(mounts_below "$root")" ] || break
    for mount in $(mounts_below "$root"); do
      umount "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null || true
    done
  done
  if [ -n "$(mounts_below "$root")" ]; then
    echo "still mounted below $root, so it is left in place:"
    mounts_below "$root"
    return 1
  fi
  rm -rf --one-file-system "$root"
}

# Runs a command in the chroot $1 with a clean environment, as root's login
# shell has it.
in_chroot() {
  local root="$1"
  shift
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
