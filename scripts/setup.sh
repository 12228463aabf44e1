#!/usr/bin/env bash
# Installs what the project needs from Debian's packages (idempotent).
set -euo pipefail

packages=(cmake ninja-build g++ clang googletest libgtest-dev libgmock-dev libbenchmark-dev
          libsqlite3-dev qt6-base-dev g++-multilib libsqlite3-dev:i386 qemu-user iproute2 util-linux
          libtsan2 libclang-rt-14-dev)

# The PostgreSQL driver's client library, and the database server its tests start.
packages+=(libpq-dev postgresql)
# The record server's benchmark counts the server's system calls with strace; the
# build uses a compiler cache (scripts/build.sh) so that its five flavours rebuild fast.
packages+=(strace ccache)
# Debian packages (scripts/package.sh) and their checks: CPack's dependency scan, lintian,
# the desktop and AppStream validators, the manual-page renderers and systemd-analyze.
packages+=(dpkg-dev file lintian desktop-file-utils appstream groff-base man-db systemd)
# A locale with a decimal comma, for the test that pictures ignore the user's locale.
packages+=(locales)
# TLS for the relay (OpenSSL 3); its tests make their certificates with the openssl
# command. The 32-bit flavour builds without TLS.
packages+=(libssl-dev openssl)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  need_update=1
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
elif [ "${need_update:-0}" = 1 ]; then
  apt-get update -qq
fi
# Generated once: later runs find it listed.
if ! locale -a 2>/dev/null | grep -ix 'de_DE.utf8' >/dev/null; then
  sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -qx 'de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' >>/etc/locale.gen
  locale-gen >/dev/null
fi
