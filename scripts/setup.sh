#!/usr/bin/env bash
# Installs what Marovinde needs to build, run and test on Debian, only what is missing.
# Usage: scripts/setup.sh [--test | --bench]
#   --test   adds the FTP servers and tools the tests use
#   --bench  adds those and the other FTP clients bench/compare.sh measures against
set -euo pipefail

packages=(build-essential cmake ninja-build pkg-config qt6-base-dev libsodium-dev libssl-dev libsystemd-dev libssh2-1-dev
          fonts-ipafont-gothic fonts-noto-cjk)  # Japanese for the dialog; Hangul and Chinese names too
if [[ "${1:-}" == "--test" || "${1:-}" == "--bench" ]]; then
  packages+=(googletest libgtest-dev libgmock-dev libbenchmark-dev python3-pyftpdlib python3-openssl vsftpd dbus
             openssh-server openssh-client  # sshd for the sftp:// tests, started by the tests alone
             libcap2 libpam0g libssl3  # for the unpacked pure-ftpd below
             libacl1 libcrypt1 libhiredis0.14 libidn2-0 libmemcached11 libmemcachedutil2
             libncursesw6 libpcre2-8-0 libpcre2-posix3 zlib1g)  # and for proftpd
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
  # No service the packages bring (sshd on port 22) is started or enabled: a policy that
  # refuses every start stands while they install, unless the machine has one of its own.
  policy=/usr/sbin/policy-rc.d
  if [[ ! -e $policy ]]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo_cmd tee "$policy" >/dev/null
    $sudo_cmd chmod 0755 "$policy"
    trap '$sudo_cmd rm -f "$policy"' EXIT
  fi
  $sudo_cmd apt-get update
  $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi

# pure-ftpd and proftpd conflict with vsftpd (and with each other) as packages, so the tests
# run them from unpacked copies. Their libraries come with the packages above or the base
# system.
unpack_server() {  # package, folder, program the folder must hold
  local package=$1 dir=$2 program=$3
  [[ -x "$dir/$program" ]] && return 0
  local sudo_cmd="" download
  [[ $(id -u) -eq 0 ]] || sudo_cmd="sudo"
  download=$(mktemp -d)
  chmod 0777 "$download"  # apt's download user writes here
  (cd "$download" && { $sudo_cmd apt-get download "$package" || { $sudo_cmd apt-get update && $sudo_cmd apt-get download "$package"; }; })
  $sudo_cmd mkdir -p "$dir"
  $sudo_cmd dpkg -x "$download"/"$package"_*.deb "$dir"
  rm -rf "$download"
}
if [[ "${1:-}" == "--test" || "${1:-}" == "--bench" ]]; then
  unpack_server pure-ftpd /opt/marovinde-test/pure-ftpd usr/sbin/pure-ftpd
  unpack_server proftpd-core /opt/marovinde-test/proftpd usr/sbin/proftpd
  unpack_server proftpd-mod-crypto /opt/marovinde-test/proftpd usr/lib/proftpd/mod_tls.so  # its TLS
fi
