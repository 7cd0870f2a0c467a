#!/usr/bin/env bash
# Installs what building, testing and packaging VADIZOD needs from Debian's
# packages, when run as root; otherwise names what is missing. The package
# manager's own output (several hundred lines on a fresh machine, among them
# harmless SyntaxWarnings of python3-dbf's byte-compiling) goes to a log file
# that a failure points to.
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
log="${VADIZOD_DEPS_LOG:-$here/install-deps.log}"
packages=(
  # building
  make
  g++
  cmake
  # the tests
  libgtest-dev
  libgmock-dev
  python3
  python3-dbf
  python3-dbfread
  python3-pytest
  crashmail
  time
  strace
  # the L pass bench without flushes
  eatmydata
  # the fuzz targets and the format check
  clang
  clang-format
  libclang-rt-14-dev
  # the package, the manual page and the nightly units (make deb)
  dpkg-dev
  lintian
  mandoc
  man-db
  systemd
  # nodes on several machines: the private Samba server of the share test
  samba
  smbclient
  # the Windows build (make windows) and its tests under wine
  g++-mingw-w64-x86-64-posix
  googletest
  wine
  wine64
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "installing ${#missing[@]} packages (${missing[*]}) with what they need;" \
  "the package manager's output goes to $log"
export DEBIAN_FRONTEND=noninteractive
install() { apt-get install -y --no-install-recommends "${missing[@]}"; }
# A fresh machine has no package lists yet: update them once when the install fails.
if ! { install || { apt-get update && install; }; } >"$log" 2>&1; then
  echo "install-deps: installing the packages failed; the last lines of $log:" >&2
  tail -n 15 "$log" >&2
  echo "install-deps: the whole output is in $log" >&2
  exit 1
fi
echo "installed $(grep -c '^Setting up ' "$log" || true) packages"
