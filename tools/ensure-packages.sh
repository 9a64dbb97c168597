# Installs the Debian packages of the groups named as arguments (the groups
# of tools/packages, beside this script) that are not installed yet:
# apt-get update, then apt-get install, as root or else through sudo.  When
# a package cannot be installed, the last line names it and the status is 1.
# Run by run.sh, test.sh and the other scripts that need packages.
#
#   bash tools/ensure-packages.sh build test
set -euo pipefail
list="$(dirname "$0")/packages"
wanted=()
for group in "$@"; do
  packages="$(awk -v g="$group" '$1 == g {$1 = ""; print}' "$list")"
  if [ -z "$packages" ]; then
    echo "packages: tools/packages has no group $group (give group names; the packages are listed there)"
    exit 1
  fi
  read -r -a names <<<"$packages"
  wanted+=("${names[@]}")
done
installed() { [ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" = "install ok installed" ]; }
missing=()
for package in $(printf '%s\n' "${wanted[@]}" | sort -u); do
  installed "$package" || missing+=("$package")
done
((${#missing[@]})) || exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "packages: cannot install ${missing[*]}: not root, and there is no sudo"
    exit 1
  fi
  sudo=(sudo)
fi
started=$SECONDS
echo "packages: installing ${missing[*]}"
# A source that fails to update leaves its old lists; what it lacks then
# shows below as a package that cannot be installed.
"${sudo[@]}" apt-get update -q || true
unknown=()
for package in "${missing[@]}"; do
  candidate="$(apt-cache policy "$package" 2>/dev/null | awk '$1 == "Candidate:" {print $2}')"
  [ -n "$candidate" ] && [ "$candidate" != "(none)" ] || unknown+=("$package")
done
if ((${#unknown[@]})); then
  echo "packages: cannot install ${unknown[*]}: not in any archive apt uses (see /etc/apt/sources.list*)"
  exit 1
fi
if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  failed=()
  for package in "${missing[@]}"; do
    installed "$package" || failed+=("$package")
  done
  echo "packages: cannot install ${failed[*]:-${missing[*]}}: apt-get install failed (above)"
  exit 1
fi
echo "packages: installed in $((SECONDS - started)) s"
