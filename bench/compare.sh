#!/usr/bin/env bash
# Runs the engine benchmark and, in the same run against the same local FTP server, lftp,
# rclone and curl on the same work; prints wall times, peak resident sets and the ratios
# against the targets.
#
# Usage: bench/compare.sh [BUILD_DIR] [WORK_DIR]
#   BUILD_DIR  the CMake build folder holding bench/marovinde_bench (default: build)
#   WORK_DIR   where the generated files are kept between runs (default: a temporary folder)
# Environment: REPEAT (default 3) runs of each measurement, the median is reported;
#              SERVER=vsftpd|pyftpdlib (default: vsftpd when root, else pyftpdlib).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
build=${1:-build}
bench="$build/bench/marovinde_bench"
repeat=${REPEAT:-3}
[[ -x "$bench" ]] || { echo "no $bench: build the marovinde_bench target first" >&2; exit 1; }

# --- the other clients, from Debian
bash "$repo/scripts/setup.sh" --bench

# The server keeps what it receives in memory where it can: the clients are measured, not
# the disk's write-back, which otherwise varies a 512 MiB upload by a factor of two.
if [[ -d /dev/shm && -w /dev/shm ]]; then scratch_base=/dev/shm; else scratch_base=${TMPDIR:-/tmp}; fi
scratch=$(mktemp -d "$scratch_base/marovinde-compare-XXXXXX")
chmod 755 "$scratch"
work=${2:-$scratch/work}
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the FTP server did not start" >&2
  exit 1
}

# --- the server: vsftpd as root (much faster), else pyftpdlib
kind=${SERVER:-$([[ $(id -u) -eq 0 && -x /usr/sbin/vsftpd ]] && echo vsftpd || echo pyftpdlib)}
port=$(free_port)
password=secret
if [[ "$kind" == vsftpd ]]; then
  # vsftpd refuses a writable chroot: the login's "/" stays root's, the work goes to /files.
  anon="$scratch/anon"
  disk="$anon/files"
  mkdir -p "$disk" "$scratch/empty"
  chown ftp: "$disk"
  chmod 555 "$anon" "$scratch/empty"
  cat >"$scratch/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
local_enable=NO
no_anon_password=NO
write_enable=YES
anon_upload_enable=YES
anon_mkdir_write_enable=YES
anon_other_write_enable=YES
anon_world_readable_only=NO
anon_umask=022
anon_root=$anon
secure_chroot_dir=$scratch/empty
use_localtime=YES
pasv_enable=YES
pasv_min_port=40000
pasv_max_port=49999
seccomp_sandbox=NO
xferlog_enable=NO
dirmessage_enable=NO
max_clients=0
max_per_ip=0
EOF
  /usr/sbin/vsftpd "$scratch/vsftpd.conf" >"$scratch/server.log" 2>&1 &
  server_pid=$!
  user=anonymous
  base=/files
  wait_for_port "$port"
else
  disk="$scratch/root"
  mkdir -p "$disk"
  user=bench
  base=""
  /usr/bin/python3 "$repo/tests/support/ftp_server.py" "$disk" "$user" "$password" >"$scratch/port" 2>"$scratch/server.log" &
  server_pid=$!
  for _ in $(seq 100); do [[ -s "$scratch/port" ]] && break; sleep 0.1; done
  port=$(head -1 "$scratch/port")
  wait_for_port "$port"
fi
address="127.0.0.1:$port"
echo "server: $kind on $address, $repeat run(s) of each measurement"

# --- the work
if [[ ! -d "$work/tree" ]]; then "$bench" generate "$work"; fi
cat $(find "$work" -type f) >/dev/null  # every client reads from a warm cache
big_bytes=$(stat -c %s "$work/big/big.bin")

rclone_config="$scratch/rclone.conf"
: >"$rclone_config"
rclone_pass=$(rclone obscure "$password")
rclone_remote=(--config "$rclone_config" --ftp-host 127.0.0.1 --ftp-port "$port" --ftp-user "$user"
               --ftp-pass "$rclone_pass")

# measure NAME COMMAND...: runs the command once, appends "NAME wall_ms peak_rss_kib" to the results.
results="$scratch/results"
: >"$results"
measure() {
  local name=$1
  shift
  local start end
  start=$(date +%s%N)
  if ! /usr/bin/time -f '%M' -o "$scratch/rss" "$@" >"$scratch/out" 2>&1; then
    echo "$name failed:" >&2
    cat "$scratch/out" >&2
    exit 1
  fi
  end=$(date +%s%N)
  if grep -q '^box:' "$scratch/out"; then
    echo "$name showed an error:" >&2
    cat "$scratch/out" >&2
    exit 1
  fi
  echo "$name $(((end - start) / 1000)) $(tail -1 "$scratch/rss")" >>"$results"
}
lftp_login=(-u "$user,$password" -p "$port")
lftp_settings="set ftp:ssl-allow no; set net:max-retries 1"

for run in $(seq "$repeat"); do
  measure marovinde_full "$bench" backup "$work/tree" "$address" "$user" "$password" "$base/marovinde$run"
  measure marovinde_nochange "$bench" backup "$work/tree" "$address" "$user" "$password" "$base/marovinde$run"
  measure marovinde_big "$bench" backup "$work/big" "$address" "$user" "$password" "$base/marovinde-big$run"
  rm -rf "$disk/marovinde-big$run"

  measure lftp_full lftp "${lftp_login[@]}" -e "$lftp_settings; mirror -R --parallel=1 $work/tree $base/lftp$run; quit" 127.0.0.1
  measure lftp_nochange lftp "${lftp_login[@]}" -e "$lftp_settings; mirror -R --parallel=1 $work/tree $base/lftp$run; quit" 127.0.0.1
  measure lftp_big lftp "${lftp_login[@]}" -e "$lftp_settings; mirror -R --parallel=1 $work/big $base/lftp-big$run; quit" 127.0.0.1
  rm -rf "$disk/lftp-big$run"

  measure rclone_full rclone sync --transfers 1 --checkers 1 "${rclone_remote[@]}" "$work/tree" ":ftp:$base/rclone$run"
  measure rclone_nochange rclone sync --transfers 1 --checkers 1 "${rclone_remote[@]}" "$work/tree" ":ftp:$base/rclone$run"
  measure rclone_big rclone sync --transfers 1 --checkers 1 "${rclone_remote[@]}" "$work/big" ":ftp:$base/rclone-big$run"
  rm -rf "$disk/rclone-big$run"

  measure curl_big curl -sS --ftp-create-dirs -u "$user:$password" -T "$work/big/big.bin" \
    "ftp://$address$base/curl-big$run/big.bin"
  rm -rf "$disk/curl-big$run"
done

# --- the report: medians, then the ratios against the targets
# median wall µs, the largest peak resident set, and every run's wall ms in the order run
summary() {
  local rows
  rows=$(awk -v name="$1" '$1 == name { print $2, $3 }' "$results")
  echo "$(sort -n <<<"$rows" | awk '{ w[NR] = $1 } END { print w[int((NR + 1) / 2)] }')" \
       "$(awk '$2 > m { m = $2 } END { print m }' <<<"$rows")" \
       "$(awk '{ printf " %.0f", $1 / 1000 }' <<<"$rows")"
}
declare -A wall rss
printf '\n%-20s %12s %14s   %s\n' measurement "median ms" "peak RSS KiB" "each run, ms"
for name in marovinde_full marovinde_nochange marovinde_big lftp_full lftp_nochange lftp_big \
            rclone_full rclone_nochange rclone_big curl_big; do
  read -r w r runs < <(summary "$name")
  wall[$name]=$((w / 1000))
  rss[$name]=$r
  printf '%-20s %12.1f %14d  %s\n' "$name" "$(awk -v w="$w" 'BEGIN { print w / 1000 }')" "$r" "$runs"
done

engine_rss=$(printf '%s\n' "${rss[marovinde_full]}" "${rss[marovinde_nochange]}" "${rss[marovinde_big]}" | sort -n | tail -1)
verdict() { awk -v value="$1" -v limit="$2" -v op="$3" 'BEGIN { ok = op == "<=" ? value <= limit : value >= limit; print ok ? "met" : "MISSED" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

full=$(ratio "${wall[marovinde_full]}" "${wall[lftp_full]}")
nochange=$(ratio "${wall[marovinde_nochange]}" "${wall[rclone_nochange]}")
throughput=$(ratio "${wall[curl_big]}" "${wall[marovinde_big]}")
engine_mib_s=$(awk -v b="$big_bytes" -v ms="${wall[marovinde_big]}" 'BEGIN { printf "%.0f", b / 1048576 / (ms / 1000) }')
curl_mib_s=$(awk -v b="$big_bytes" -v ms="${wall[curl_big]}" 'BEGIN { printf "%.0f", b / 1048576 / (ms / 1000) }')

printf '\n%-44s %10s %8s  %s\n' target measured limit verdict
printf '%-44s %10s %8s  %s\n' "full backup time / lftp mirror -R" "$full" "<= 0.5" "$(verdict "$full" 0.5 '<=')"
printf '%-44s %10s %8s  %s\n' "no-change backup time / rclone sync" "$nochange" "<= 1.0" "$(verdict "$nochange" 1.0 '<=')"
printf '%-44s %10s %8s  %s\n' "512 MiB throughput / curl -T ($engine_mib_s vs $curl_mib_s MiB/s)" "$throughput" ">= 0.9" "$(verdict "$throughput" 0.9 '>=')"
printf '%-44s %10s %8s  %s\n' "engine peak RSS (KiB)" "$engine_rss" "<= 16384" "$(verdict "$engine_rss" 16384 '<=')"
