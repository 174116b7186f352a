#!/usr/bin/env bash
# Installs the Debian packages a command needs, and nothing whose installation
# enables or starts a service. Safe to run again: apt is only touched when
# something is missing.
#
#   install-deps.sh build   what the build needs (scripts/build.sh, check-alone.sh)
#   install-deps.sh test    that, and what the tests need (scripts/test.sh)
#   install-deps.sh fuzz    that of build, and clang with libFuzzer (scripts/fuzz-smoke.sh)
#
# The tests' SSH server and Secret Service daemon come from Debian's packages
# unpacked into a folder of the build ($KESTRO_TEST_TOOLS, by default
# build/test-tools), their shared libraries installed as plain packages: the
# packages themselves would enable and start services (an SSH login service
# on port 22 among them).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# The sets already checked in this run: the build, sanitizer and fuzz scripts
# each call this, and the first one tells the others through the
# environment (KESTRO_DEPS_CHECKED, the sets it checked, blank-separated).
sets=("$@")
if [ "${#sets[@]}" -eq 0 ]; then sets=(build); fi
todo=()
for set in "${sets[@]}"; do
  case "$set" in
    build | test | fuzz) ;;
    *) echo "usage: install-deps.sh [build|test|fuzz]..." >&2; exit 2 ;;
  esac
  if [[ " ${KESTRO_DEPS_CHECKED:-} " != *" $set "* ]]; then todo+=("$set"); fi
done
if [ "${#todo[@]}" -eq 0 ]; then exit 0; fi

# The compilers, tools and development libraries of the build. The tests are
# part of the build's targets, so GoogleTest is too.
BUILD_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config lld
  libfmt-dev libgtest-dev
  zlib1g-dev libdeflate-dev libssl-dev libicu-dev libcurl4-openssl-dev libgit2-dev
  libsecret-1-dev
)
# The second compiler, its sanitizer runtimes and symbolizer (the sanitizer
# tree of the tests, the fuzz targets).
CLANG_PACKAGES=(clang-16 libclang-rt-16-dev llvm-16)
TEST_PACKAGES=(
  "${CLANG_PACKAGES[@]}"
  python3-pytest python3-pytest-timeout
  util-linux git strace openssh-client locales
  # A private message bus (dbus-daemon, dbus-send; not the system bus
  # service of `dbus`) and `secret-tool`.
  dbus-daemon dbus-bin libsecret-tools
  # The libraries of the unpacked sshd and gnome-keyring-daemon.
  libwrap0 libgssapi-krb5-2 libkrb5-3 libcom-err2 libcrypt1 libaudit1 libpam0g libselinux1 libsystemd0
  libssl3 zlib1g
  libgck-1-0 libgcr-base-3-1 libgcrypt20 libglib2.0-0
)
FUZZ_PACKAGES=("${CLANG_PACKAGES[@]}" libfuzzer-16-dev)

uid=$(id -u)
# Changes to the system go through sudo unless this runs as root.
as_root() {
  if [ "$uid" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

wanted=("${BUILD_PACKAGES[@]}")
for set in "${todo[@]}"; do
  case "$set" in
    test) wanted+=("${TEST_PACKAGES[@]}") ;;
    fuzz) wanted+=("${FUZZ_PACKAGES[@]}") ;;
  esac
done

# One query for all of them: a package dpkg has never heard of is left out
# of its answer (and makes it fail).
declare -A present=()
while read -r name status; do
  if [ "$status" = "install ok installed" ]; then present[$name]=1; fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for p in "${wanted[@]}"; do
  if [ -z "${present[$p]:-}" ]; then
    missing+=("$p")
    present[$p]=1
  fi
done

updated=0
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  as_root apt-get update -qq
  updated=1
  DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [[ " ${todo[*]} " != *" test "* ]]; then exit 0; fi

source "$root/scripts/test-tools.sh"
tools=$KESTRO_TEST_TOOLS

# `unpack PACKAGE PROGRAM`: the files of PACKAGE in $tools/PACKAGE, unless
# PROGRAM (a path inside it) is there already. The package is downloaded
# and unpacked by the user, never installed: none of its maintainer scripts
# runs.
unpack() {
  local package=$1 program=$2 dest="$tools/$1" work
  if [ -x "$dest/$program" ]; then return 0; fi
  echo "unpacking $package into $dest"
  mkdir -p "$tools"
  work=$(mktemp -d "$tools/.unpack.XXXXXX")
  # Run as root, apt would fetch as its own user, who may not reach the
  # build's folder; the file is only unpacked, never installed.
  local fetch=(apt-get download -qq)
  if [ "$uid" -eq 0 ]; then fetch+=(-o APT::Sandbox::User=root); fi
  if ! (cd "$work" && "${fetch[@]}" "$package"); then
    # A machine whose package lists were never fetched finds nothing.
    if [ "$updated" -eq 1 ]; then rm -rf "$work"; return 1; fi
    as_root apt-get update -qq
    updated=1
    (cd "$work" && "${fetch[@]}" "$package") || { rm -rf "$work"; return 1; }
  fi
  local debs=("$work/${package}"_*.deb)
  dpkg-deb -x "${debs[0]}" "$work/files"
  if [ ! -x "$work/files/$program" ]; then
    echo "install-deps.sh: $package holds no $program" >&2
    rm -rf "$work"
    return 1
  fi
  rm -rf "$dest"
  mv "$work/files" "$dest"
  rm -rf "$work"
}
unpack openssh-server usr/sbin/sshd
unpack gnome-keyring usr/bin/gnome-keyring-daemon

# The tests read and write numbers under a locale whose decimal separator is
# a comma, to show that the readers and writers ignore the process locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "generating the de_DE.UTF-8 locale"
  as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# Tests run as root start sshd as root, which needs its privilege separation
# user and directory (the package's own scripts would make them).
if [ "$uid" -eq 0 ]; then
  if ! getent passwd sshd >/dev/null; then
    as_root useradd --system --no-create-home --home-dir /run/sshd --shell /usr/sbin/nologin sshd
  fi
  if [ ! -d /run/sshd ]; then
    as_root install -d -m 0755 /run/sshd
  fi
fi
