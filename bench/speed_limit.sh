#!/usr/bin/env bash
# The speed limit against a real server: one 20 MiB file backed up and then restored with
# a limit of 2 MiB/s both ways (pyftpdlib on 127.0.0.1, whose own speed is far above it);
# each should take 10 s, within 10 %.
#
# Usage: bench/speed_limit.sh [BUILD_DIR]   (default: build; it holds bench/marovinde_bench)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
build=${1:-$repo/build}
bench="$build/bench/marovinde_bench"
limit_kib=2048
size_mib=20
scratch=$(mktemp -d)
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

mkdir -p "$scratch/root" "$scratch/local" "$scratch/restored"
head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$scratch/local/big.bin"
/usr/bin/python3 "$repo/tests/support/ftp_server.py" "$scratch/root" bench secret >"$scratch/port" 2>"$scratch/server.log" &
server_pid=$!
for _ in $(seq 100); do [[ -s "$scratch/port" ]] && break; sleep 0.1; done
address="127.0.0.1:$(head -1 "$scratch/port")"

expected_s=$(awk -v m="$size_mib" -v k="$limit_kib" 'BEGIN { printf "%.1f", m * 1024 / k }')
for command in backup restore; do
  local_folder="$scratch/local"
  [[ $command == restore ]] && local_folder="$scratch/restored"
  line=$(QT_QPA_PLATFORM=offscreen "$bench" limited "$limit_kib" "$command" "limited-$command" "$local_folder" \
           "$address" bench secret /limited)
  wall_ms=$(sed -n 's/.*wall_ms=\([0-9.]*\).*/\1/p' <<<"$line")
  awk -v c="$command" -v w="$wall_ms" -v e="$expected_s" -v m="$size_mib" 'BEGIN {
    s = w / 1000; dev = (s - e) / e * 100
    printf "%-7s %d MiB at 2 MiB/s: %.2f s (expected %.1f s, %+.1f %%, %.2f MiB/s) %s\n",
           c, m, s, e, dev, m / s, (dev <= 10 && dev >= -10) ? "within 10 %" : "OUTSIDE 10 %" }'
done
cmp -s "$scratch/local/big.bin" "$scratch/restored/big.bin" && echo "restored copy is byte-exact"
