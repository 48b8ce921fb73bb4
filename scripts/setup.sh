#!/usr/bin/env bash
# Installs what Marovinde needs to build, run and test on Debian, only what is missing.
# Usage: scripts/setup.sh [--test | --bench]
#   --test   adds the FTP servers and tools the tests use
#   --bench  adds those and the other FTP clients bench/compare.sh measures against
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libsodium-dev libssl-dev
          fonts-ipafont-gothic)
if [[ "${1:-}" == "--test" || "${1:-}" == "--bench" ]]; then
  packages+=(googletest libgtest-dev libgmock-dev libbenchmark-dev python3-pyftpdlib python3-openssl vsftpd
             libcap2 libpam0g libssl3)  # the last three for the unpacked pure-ftpd below
fi
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(lftp rclone curl time xvfb openssl iproute2)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=""
  [[ $(id -u) -eq 0 ]] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update
  $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi

# pure-ftpd conflicts with vsftpd as a package, so the tests run it from an unpacked copy.
# Its libraries (libsodium, libssl, libpam, libcap) come with the packages above or the base
# system.
pure_ftpd_dir=/opt/marovinde-test/pure-ftpd
if [[ ( "${1:-}" == "--test" || "${1:-}" == "--bench" ) && ! -x "$pure_ftpd_dir/usr/sbin/pure-ftpd" ]]; then
  sudo_cmd=""
  [[ $(id -u) -eq 0 ]] || sudo_cmd="sudo"
  download=$(mktemp -d)
  chmod 0777 "$download"  # apt's download user writes here
  (cd "$download" && { $sudo_cmd apt-get download pure-ftpd || { $sudo_cmd apt-get update && $sudo_cmd apt-get download pure-ftpd; }; })
  $sudo_cmd mkdir -p "$pure_ftpd_dir"
  $sudo_cmd dpkg -x "$download"/pure-ftpd_*.deb "$pure_ftpd_dir"
  rm -rf "$download"
fi
