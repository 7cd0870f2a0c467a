#!/usr/bin/env bash
# Installs what building, testing and packaging VADIZOD needs from Debian's
# packages, when run as root; otherwise names what is missing.
#
# Usage: install-deps.sh [SET...]   (no set: test, which is everything)
#   build    building the program and its GoogleTest binary
#   demo     build, and the Python tables of the demo
#   deb      build, and the Debian package (make deb)
#   windows  the Windows build (make windows, make dist-windows)
#   fuzz     build, and the libFuzzer targets (clang)
#   test     everything: the tests run all of the above, and more
#   coverage test, and gcovr (make coverage)
#
# Packages already there are only looked up (dpkg-query): once they are
# all there, nothing is printed and the package manager is not run. The
# package manager's own output (several hundred lines on a fresh machine,
# among them harmless SyntaxWarnings of python3-dbf's byte-compiling) goes
# to a log file that a failure points to. While another package manager
# holds the lock of the package database (an unattended upgrade on a fresh
# machine) it says so and waits, VADIZOD_DEPS_LOCK_WAIT seconds at most.
set -eu
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
log="${VADIZOD_DEPS_LOG:-$here/install-deps.log}"
lock_wait="${VADIZOD_DEPS_LOCK_WAIT:-600}"
lock_step="${VADIZOD_DEPS_LOCK_STEP:-5}"

build=(make g++ cmake libgtest-dev libgmock-dev)
demo=(python3 python3-dbf python3-dbfread)
# dpkg-shlibdeps (dpkg-dev) and file, which CPack's shlibdeps step runs;
# lintian, mandoc and man-db check the package and its manual page
deb=(dpkg-dev file lintian mandoc man-db)
windows=(make cmake g++-mingw-w64-x86-64-posix googletest python3)
fuzz=(clang libclang-rt-14-dev)
coverage=(gcovr)
# the black-box tests, the benches (time, strace, eatmydata), the format
# check, the nightly units' check, the share test and the Windows tests
tests=(python3-pytest crashmail time strace eatmydata clang-format systemd samba smbclient
  wine wine64)

packages=()
for set in "${@:-test}"; do
  case "$set" in
    build) packages+=("${build[@]}") ;;
    demo) packages+=("${build[@]}" "${demo[@]}") ;;
    deb) packages+=("${build[@]}" "${deb[@]}") ;;
    windows) packages+=("${windows[@]}") ;;
    fuzz) packages+=("${build[@]}" "${fuzz[@]}") ;;
    test) packages+=("${build[@]}" "${demo[@]}" "${deb[@]}" "${windows[@]}" "${fuzz[@]}"
      "${tests[@]}") ;;
    coverage) packages+=("${build[@]}" "${demo[@]}" "${deb[@]}" "${windows[@]}" "${fuzz[@]}"
      "${tests[@]}" "${coverage[@]}") ;;
    *)
      echo "install-deps: no package set '$set' (build, demo, deb, windows, fuzz, test, coverage)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  case " ${missing[*]} " in *" $p "*) continue ;; esac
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
: >"$log"

# One apt-get call, its output appended to the log. While another package
# manager holds the lock (apt's "Could not get lock", "Unable to acquire the
# dpkg frontend lock") it is tried again every lock_step seconds, until
# lock_wait seconds have passed since the first refusal.
waited_since=
apt() {
  local mark
  while :; do
    mark=$(wc -l <"$log")
    if apt-get "$@" >>"$log" 2>&1; then return 0; fi
    if ! tail -n +"$((mark + 1))" "$log" | grep -qE 'Could not get lock|Unable to acquire the dpkg'; then
      return 1
    fi
    if [ -z "$waited_since" ]; then
      waited_since=$SECONDS
      echo "install-deps: another package manager holds the lock of the package database;" \
        "waiting for it (at most $lock_wait s)"
    fi
    if [ $((SECONDS - waited_since)) -ge "$lock_wait" ]; then
      holder=$(tail -n +"$((mark + 1))" "$log" | grep -m1 -oE 'held by process.*' || true)
      echo "install-deps: the lock of the package database was still held after $lock_wait s" \
        "(${holder:-by another program}); run the install step again once it is let go;" \
        "the package manager's output is in $log" >&2
      exit 1
    fi
    sleep "$lock_step"
  done
}
install() { apt install -y --no-install-recommends "${missing[@]}"; }
# A fresh machine has no package lists yet: update them once when the install fails.
if ! { install || { apt update && install; }; }; then
  echo "install-deps: installing the packages failed; the last lines of $log:" >&2
  tail -n 15 "$log" >&2
  echo "install-deps: the whole output is in $log" >&2
  exit 1
fi
echo "installed $(grep -c '^Setting up ' "$log" || true) packages"
