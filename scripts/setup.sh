#!/usr/bin/env bash
# Installs the Debian packages that building, testing, packaging and the demo need, on a fresh Debian 12
# or 13 (or an Ubuntu of the same age). Names are those both releases have: the unversioned clang is
# 14 on Debian 12 and 19 on Debian 13.
# Repeated runs return at once when dpkg already has every package. The packages' own services (the
# system's MariaDB, HAProxy) are not started: the tests and the demos run servers of their own.
set -euo pipefail

packages=(
  build-essential cmake ninja-build g++ pkg-config
  clang libclang-rt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev
  mariadb-server mariadb-client libmariadb-dev libmariadb3 openssl
  xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core libxcb1-dev openbox
  dbus-daemon dbus-bin at-spi2-core python3-gi gir1.2-atspi-2.0 nlohmann-json3-dev
  libxcb-xtest0-dev libqt6sql6-mysql
  procps iproute2 python3 nftables
  dpkg-dev file desktop-file-utils appstream groff-base librsvg2-bin lintian
  galera-4 haproxy rsync
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  [[ "$status" == ii* ]] || missing+=("$p")
done
if ((${#missing[@]} == 0)); then
  echo "setup: all ${#packages[@]} packages already installed"
  exit 0
fi

sudo=()
if ((EUID != 0)); then
  command -v sudo >/dev/null || { echo "setup: not root and no sudo; cannot install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi

# invoke-rc.d asks policy-rc.d whether a package may start its service; 101 says no. A machine that
# has its own policy keeps it.
policy=/usr/sbin/policy-rc.d
if [[ ! -e $policy ]]; then
  trap '"${sudo[@]}" rm -f "$policy"' EXIT
  printf '#!/bin/sh\n# Written by employee-client setup.sh for the length of its install.\nexit 101\n' |
    "${sudo[@]}" tee "$policy" >/dev/null
  "${sudo[@]}" chmod 755 "$policy"
fi

log=${EC_SETUP_LOG:-${TMPDIR:-/tmp}/employee-client-setup.log}
export DEBIAN_FRONTEND=noninteractive
echo "setup: installing ${#missing[@]} package(s): ${missing[*]} (log: $log)"
if ! { "${sudo[@]}" apt-get update &&
       "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
  echo "setup: FAILED, last lines of $log:" >&2
  tail -n 30 "$log" >&2
  exit 1
fi
echo "setup: installed ${#missing[@]} package(s)"
