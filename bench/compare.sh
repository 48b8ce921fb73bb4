#!/usr/bin/env bash
# Times Marovinde's real window (offscreen, and under X when a display is there), the same
# commands with a window that draws nothing, lftp, rclone and curl on the same work against
# the same FTP server, in interleaved rounds, and prints the medians and the ratios against
# the targets.
#
# Usage: bench/compare.sh [--link loopback|netem] [--rounds N] [BUILD_DIR] [WORK_DIR]
#   --link     loopback (default): the server on 127.0.0.1; netem: the server in its own
#              network namespace behind a veth pair delaying each way by DELAY_MS (default
#              10), a wide-area link where per-file round trips dominate (root only; on
#              a kernel without netem the delay is made by bench/delay_link.py on a TUN pair)
#   --rounds   rounds of every measurement, at least 5 (default 5); medians are reported
#   --scale "1000 10000 100000"
#              instead of the comparison: one folder of each number of small files, backed
#              up, backed up unchanged, restored into an empty folder and restored unchanged
#              by the null view, the window and lftp, once each; wall time and peak RSS
#   BUILD_DIR  the CMake build folder holding bench/marovinde_bench (default: build)
#   WORK_DIR   where the generated files are kept between runs (default: a temporary folder)
# Environment: SERVER=vsftpd|pyftpdlib (default: vsftpd when root, else pyftpdlib);
#              SMALL_FILES (default 2000, 200 on the netem link) small files in the tree.
#
# Each row of the first table is one whole process, started to ended, as a user would wait
# for it; "window cmd" is the window's own command, click to end, beside the same command
# with the null view ("null cmd"), which tells the drawing's cost from the start-up's.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
link=loopback
rounds=5
scale=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --link) link=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
build=${1:-build}
bench="$build/bench/marovinde_bench"
# The null view from the build without the window's libraries, where there is one: its
# memory is then the engine's alone.
engine_bench="$build/bench/marovinde_bench_engine"
[[ -x "$engine_bench" ]] || engine_bench=$bench
[[ -x "$bench" ]] || { echo "no $bench: build the marovinde_bench target first" >&2; exit 1; }
[[ -n "$scale" ]] || ((rounds >= 5)) || { echo "--rounds: at least 5, for medians that hold" >&2; exit 2; }
if [[ "$link" == netem ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "the netem link needs root (a network namespace and a veth pair); skipped" >&2
    exit 0
  fi
elif [[ "$link" != loopback ]]; then
  echo "--link: loopback or netem" >&2
  exit 2
fi
small_files=${SMALL_FILES:-$([[ "$link" == netem ]] && echo 200 || echo 2000)}
delay_ms=${DELAY_MS:-10}

# --- the other clients, from Debian
bash "$repo/scripts/setup.sh" --bench

# The server keeps what it receives in memory where it can: the clients are measured, not
# the disk's write-back, which otherwise varies a 512 MiB upload by a factor of two.
if [[ -d /dev/shm && -w /dev/shm ]]; then scratch_base=/dev/shm; else scratch_base=${TMPDIR:-/tmp}; fi
scratch=$(mktemp -d "$scratch_base/marovinde-compare-XXXXXX")
chmod 755 "$scratch"
work=${2:-$scratch/work}
server_pid=""
xvfb_pid=""
link_pid=""
netns=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  if [[ -n "$link_pid" ]]; then kill "$link_pid" 2>/dev/null || true; wait "$link_pid" 2>/dev/null || true; fi
  if [[ -n "$netns" ]]; then ip link del "$netns-a" 2>/dev/null || true; ip netns del "$netns" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
wait_for_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "the FTP server did not start" >&2
  exit 1
}

# --- the link: loopback, or a namespace whose only way out is a delayed veth pair
host=127.0.0.1
in_server_ns=()
link_kind=""
if [[ "$link" == netem ]]; then
  netns="mvb$$"
  # Its own addresses too, so two comparisons can run on one machine at once.
  subnet="10.213.$(($$ % 250))"
  ip netns add "$netns"
  ip netns exec "$netns" ip link set lo up
  if ip link add "$netns-a" type veth peer name "$netns-b" &&
     tc qdisc add dev "$netns-a" root netem delay "${delay_ms}ms" limit 100000 2>/dev/null; then
    link_kind="netem on a veth pair"
    ip link set "$netns-b" netns "$netns"
    ip addr add $subnet.1/24 dev "$netns-a"
    ip link set "$netns-a" up
    ip netns exec "$netns" ip addr add $subnet.2/24 dev "$netns-b"
    ip netns exec "$netns" ip link set "$netns-b" up
    ip netns exec "$netns" tc qdisc add dev "$netns-b" root netem delay "${delay_ms}ms" limit 100000
  else
    # This kernel has no netem: the same delay, made in user space on a pair of TUN devices.
    ip link del "$netns-a" 2>/dev/null || true
    link_kind="netem missing from this kernel: bench/delay_link.py on a TUN pair"
    /usr/bin/python3 "$here/delay_link.py" "$netns-a" "$netns-b" "$delay_ms" >"$scratch/link.log" 2>&1 &
    link_pid=$!
    for _ in $(seq 50); do grep -q ready "$scratch/link.log" 2>/dev/null && break; sleep 0.1; done
    grep -q ready "$scratch/link.log" || { echo "the delayed link did not start:" >&2; cat "$scratch/link.log" >&2; exit 1; }
    ip link set "$netns-b" netns "$netns"
    ip addr add $subnet.1 peer $subnet.2 dev "$netns-a"
    ip link set "$netns-a" mtu 65000 up
    ip netns exec "$netns" ip addr add $subnet.2 peer $subnet.1 dev "$netns-b"
    ip netns exec "$netns" ip link set "$netns-b" mtu 65000 up
  fi
  host=$subnet.2
  in_server_ns=(ip netns exec "$netns")
fi

# --- the server: vsftpd as root (much faster), else pyftpdlib
kind=${SERVER:-$([[ $(id -u) -eq 0 && -x /usr/sbin/vsftpd ]] && echo vsftpd || echo pyftpdlib)}
[[ "$link" == loopback || "$kind" == vsftpd ]] || { echo "the netem link runs vsftpd" >&2; exit 1; }
port=$(free_port)
password=secret
if [[ "$kind" == vsftpd ]]; then
  # vsftpd refuses a writable chroot: the login's "/" stays root's, the work goes to /files.
  anon="$scratch/anon"
  disk="$anon/files"
  mkdir -p "$disk" "$scratch/empty"
  chown ftp: "$disk"
  chmod 555 "$anon" "$scratch/empty"
  # Passive ports below the ephemeral range and as many as fit: thousands of small files a
  # second leave that many ports waiting out their close, and a server out of ports ends
  # the session.
  cat >"$scratch/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=$host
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
pasv_min_port=10000
pasv_max_port=32767
seccomp_sandbox=NO
xferlog_enable=NO
dirmessage_enable=NO
max_clients=0
max_per_ip=0
EOF
  # FTP over TLS on the same server, for the TLS column beside the plain one: a certificate
  # for this address, which the TLS runs take for their trust store (so nothing is asked).
  # The other clients and the plain runs still log in in clear.
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=$host" \
    -addext "subjectAltName=IP:$host" -keyout "$scratch/tls.key" -out "$scratch/tls.crt" 2>/dev/null
  cat >>"$scratch/vsftpd.conf" <<EOF
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=NO
force_anon_data_ssl=NO
ssl_ciphers=HIGH
rsa_cert_file=$scratch/tls.crt
rsa_private_key_file=$scratch/tls.key
EOF
  "${in_server_ns[@]}" /usr/sbin/vsftpd "$scratch/vsftpd.conf" >"$scratch/server.log" 2>&1 &
  server_pid=$!
  user=anonymous
  base=/files
  wait_for_port "$host" "$port"
else
  disk="$scratch/root"
  mkdir -p "$disk"
  user=bench
  base=""
  /usr/bin/python3 "$repo/tests/support/ftp_server.py" "$disk" "$user" "$password" >"$scratch/port" 2>"$scratch/server.log" &
  server_pid=$!
  for _ in $(seq 100); do [[ -s "$scratch/port" ]] && break; sleep 0.1; done
  port=$(head -1 "$scratch/port")
  wait_for_port "$host" "$port"
fi
address="$host:$port"

# --- the window's platforms: always offscreen; X too when a display is there, or can be
platforms=(offscreen)
display=${DISPLAY:-}
if [[ -z "$display" ]] && command -v Xvfb >/dev/null; then
  for n in $(seq 90 120); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
    display=":$n"
    break
  done
fi
[[ -n "$display" ]] && platforms+=(xcb)
echo "server: $kind on $address ($link${netns:+, ${delay_ms} ms each way, $link_kind}); $rounds interleaved rounds;" \
     "window platforms: ${platforms[*]}"

# --- the work
if [[ -z "$scale" ]]; then
  if [[ ! -d "$work/tree" ]]; then "$bench" generate "$work" "$small_files"; fi
  cat $(find "$work" -type f) >/dev/null  # every client reads from a warm cache
  big_bytes=$(stat -c %s "$work/big/big.bin")
  tree_files=$(find "$work/tree" -type f | wc -l)
  # One server copy of the big file for every client's download.
  curl -sS --ftp-create-dirs -u "$user:$password" -T "$work/big/big.bin" "ftp://$address$base/bigsrc/big.bin"
fi

rclone_config="$scratch/rclone.conf"
: >"$rclone_config"
rclone_pass=$(rclone obscure "$password")
rclone_flags=(--config "$rclone_config" --ftp-host "$host" --ftp-port "$port" --ftp-user "$user"
              --ftp-pass "$rclone_pass" --transfers 1 --checkers 1 --multi-thread-streams 0)

# measure CLIENT OPERATION COMMAND...: runs the command once; appends
# "CLIENT OPERATION wall_us peak_rss_kib command_ms" to the results (command_ms: the
# program's own figure where it prints one, else -).
results="$scratch/results"
: >"$results"
measure() {
  local client=$1 operation=$2
  shift 2
  local start end own
  start=$(date +%s%N)
  # A run that fails or shows a box counts for nothing; the report says how many did.
  if ! /usr/bin/time -f '%M' -o "$scratch/rss" "$@" >"$scratch/out" 2>&1 || grep -q '^box:' "$scratch/out"; then
    echo "$client $operation failed; its figure is left out:" >&2
    tail -5 "$scratch/out" >&2
    echo "$client $operation failed" >>"$results"
    return 0
  fi
  end=$(date +%s%N)
  own=$(sed -n 's/.* wall_ms=\([0-9.]*\).*/\1/p' "$scratch/out" | tail -1)
  echo "$client $operation $(((end - start) / 1000)) $(tail -1 "$scratch/rss") ${own:--}" >>"$results"
}

# marovinde VIEW PLATFORM CLIENT ROUND [TREE]: the four tree commands, and without TREE the
# benchmark's tree and the big file both ways.
marovinde() {
  local view=$1 platform=$2 client=$3 r=$4 tree=${5:-$work/tree}
  local remote="$base/$client$r" local_copy="$scratch/restored/$client$r"
  # The plain runs say "ftp://": the server offers TLS too, for the TLS column, whose runs
  # ask for it and take the server's certificate for their trust store.
  local field="ftp://$address" trust=()
  if [[ "$client" == *-tls ]]; then
    field="ftpes://$address"
    trust=(SSL_CERT_FILE="$scratch/tls.crt")
  fi
  local run=(env "${trust[@]}" "$engine_bench")
  [[ "$view" == window ]] && run=(env "${trust[@]}" QT_QPA_PLATFORM="$platform" DISPLAY="$display" "$bench")
  run+=(run "$view")
  local server=("$field" "$user" "$password")
  mkdir -p "$local_copy" "$local_copy-big"
  measure "$client" backup_full "${run[@]}" backup full "$tree" "${server[@]}" "$remote"
  measure "$client" backup_nochange "${run[@]}" backup nochange "$tree" "${server[@]}" "$remote"
  measure "$client" restore_full "${run[@]}" restore full "$local_copy" "${server[@]}" "$remote"
  measure "$client" restore_nochange "${run[@]}" restore nochange "$local_copy" "${server[@]}" "$remote"
  if [[ -z "${5:-}" ]]; then
    measure "$client" big_up "${run[@]}" backup big_up "$work/big" "${server[@]}" "$remote-big"
    measure "$client" big_down "${run[@]}" restore big_down "$local_copy-big" "${server[@]}" "$base/bigsrc"
  fi
  rm -rf "$disk/$client$r-big" "$local_copy-big" "$local_copy" "$disk/$client$r"
}
lftp_login=(lftp -u "$user,$password" -p "$port")
lftp_settings="set ftp:ssl-allow no; set net:max-retries 1"
# lftp_tree TREE ROUND: lftp's four tree commands.
lftp_tree() {
  local tree=$1 r=$2 local_copy="$scratch/restored/lftp$2"
  measure lftp backup_full "${lftp_login[@]}" -e "$lftp_settings; mirror -R --parallel=1 $tree $base/lftp$r; quit" "$host"
  measure lftp backup_nochange "${lftp_login[@]}" -e "$lftp_settings; mirror -R --parallel=1 $tree $base/lftp$r; quit" "$host"
  measure lftp restore_full "${lftp_login[@]}" -e "$lftp_settings; mirror --parallel=1 $base/lftp$r $local_copy; quit" "$host"
  measure lftp restore_nochange "${lftp_login[@]}" -e "$lftp_settings; mirror --parallel=1 $base/lftp$r $local_copy; quit" "$host"
  rm -rf "$disk/lftp$r" "$local_copy"
}

if [[ -n "$scale" ]]; then
  printf '\n%-8s %-17s %-16s %10s %13s\n' files operation client "wall ms" "peak RSS KiB"
  for n in $scale; do
    flat="$scratch/flat$n"
    "$bench" generate-flat "$flat" "$n"
    : >"$results"
    marovinde null - null "$n" "$flat"
    marovinde window offscreen window-offscreen "$n" "$flat"
    lftp_tree "$flat" "$n"
    awk -v n="$n" '$3 == "failed" { printf "%-8s %-17s %-16s %10s\n", n, $2, $1, "failed"; next }
                   { printf "%-8s %-17s %-16s %10.0f %13d\n", n, $2, $1, $3 / 1000, $4 }' "$results"
    rm -rf "$flat"
  done
  exit 0
fi

for r in $(seq "$rounds"); do
  echo "round $r of $rounds"
  marovinde null - null "$r"
  [[ "$kind" == vsftpd ]] && marovinde null - null-tls "$r"
  for platform in "${platforms[@]}"; do marovinde window "$platform" "window-$platform" "$r"; done

  lftp_tree "$work/tree" "$r"
  local_copy="$scratch/restored/lftp$r"
  measure lftp big_up "${lftp_login[@]}" -e "$lftp_settings; mirror -R --parallel=1 $work/big $base/lftp$r-big; quit" "$host"
  measure lftp big_down "${lftp_login[@]}" -e "$lftp_settings; mirror --parallel=1 $base/bigsrc $local_copy-big; quit" "$host"
  rm -rf "$disk/lftp$r-big" "$local_copy-big"

  local_copy="$scratch/restored/rclone$r"
  measure rclone backup_full rclone sync "${rclone_flags[@]}" "$work/tree" ":ftp:$base/rclone$r"
  measure rclone backup_nochange rclone sync "${rclone_flags[@]}" "$work/tree" ":ftp:$base/rclone$r"
  measure rclone restore_full rclone sync "${rclone_flags[@]}" ":ftp:$base/rclone$r" "$local_copy"
  measure rclone restore_nochange rclone sync "${rclone_flags[@]}" ":ftp:$base/rclone$r" "$local_copy"
  measure rclone big_up rclone sync "${rclone_flags[@]}" "$work/big" ":ftp:$base/rclone$r-big"
  measure rclone big_down rclone sync "${rclone_flags[@]}" ":ftp:$base/bigsrc" "$local_copy-big"
  rm -rf "$disk/rclone$r" "$disk/rclone$r-big" "$local_copy" "$local_copy-big"

  measure curl big_up curl -sS --ftp-create-dirs -u "$user:$password" -T "$work/big/big.bin" \
    "ftp://$address$base/curl$r-big/big.bin"
  measure curl big_down curl -sS -u "$user:$password" -o "$scratch/curl-big.bin" "ftp://$address$base/bigsrc/big.bin"
  rm -rf "$disk/curl$r-big" "$scratch/curl-big.bin"
done

# --- the report
# median FIELD CLIENT OPERATION: the median of a results column (3 wall µs, 4 RSS, 5 own ms).
median() {
  awk -v c="$2" -v o="$3" -v f="$1" '$1 == c && $2 == o && $3 != "failed" && $f != "-" { print $f }' "$results" |
    sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
largest() { awk -v c="$1" '$1 == c && $3 != "failed" && $4 > m { m = $4 } END { print m + 0 }' "$results"; }
ms() { awk -v us="$1" 'BEGIN { if (us == "-") print "-"; else printf "%.0f", us / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b == 0) print "-"; else printf "%.2f", a / b }'; }
verdict() {
  awk -v value="$1" -v limit="$2" -v op="$3" \
    'BEGIN { if (value == "-") { print "-"; exit } ok = op == "<=" ? value <= limit : value >= limit; print ok ? "met" : "MISSED" }'
}

operations=(backup_full backup_nochange restore_full restore_nochange big_up big_down)
clients=(null)
[[ "$kind" == vsftpd ]] && clients+=(null-tls)
for platform in "${platforms[@]}"; do clients+=("window-$platform"); done
clients+=(lftp rclone curl)

echo
echo "Tree: $tree_files files in $(find "$work/tree" -mindepth 1 -type d | wc -l) folders; big file $((big_bytes / 1048576)) MiB."
echo "Median whole-process wall time in ms over $rounds rounds ($link):"
printf '%-17s' operation
for c in "${clients[@]}"; do printf ' %15s' "$c"; done
printf ' %11s %11s\n' "null cmd" "window cmd"
declare -A wall own
for o in "${operations[@]}"; do
  printf '%-17s' "$o"
  for c in "${clients[@]}"; do
    wall[$c.$o]=$(median 3 "$c" "$o")
    printf ' %15s' "$(ms "${wall[$c.$o]}")"
  done
  own[null.$o]=$(median 5 null "$o")
  own[window.$o]=$(median 5 window-offscreen "$o")
  printf ' %11s %11s\n' "${own[null.$o]}" "${own[window.$o]}"
done
printf '%-17s' "peak RSS KiB"
for c in "${clients[@]}"; do printf ' %15s' "$(largest "$c")"; done
echo
failures=$(awk '$3 == "failed"' "$results")
if [[ "$kind" == vsftpd ]]; then
  echo
  echo "FTP over TLS (ftpes://) beside plain FTP (ftp://), null view, same server and tree (command time):"
  for o in "${operations[@]}"; do
    printf '  %-17s TLS %8s ms  plain %8s ms  ratio %s\n' "$o" "$(median 5 null-tls "$o")" "${own[null.$o]}" \
      "$(ratio "$(median 5 null-tls "$o")" "${own[null.$o]}")"
  done
  # A no-change backup opens one data connection per folder (its listing) and moves nothing.
  listings=$(find "$work/tree" -type d | wc -l)
  printf '  TLS handshake cost per data connection: %s ms (no-change backup, %d listings)\n' \
    "$(awk -v t="$(median 5 null-tls backup_nochange)" -v p="${own[null.backup_nochange]}" -v n="$listings" \
      'BEGIN { if (t == "-" || p == "-") print "-"; else printf "%.2f", (t - p) / n }')" "$listings"
fi
[[ -z "$failures" ]] || { echo "failed runs, left out of the medians:"; echo "$failures"; }

echo
printf '%-58s %9s %8s  %s\n' target measured limit verdict
for platform in "${platforms[@]}"; do
  w="window-$platform"
  goal() { printf '%-58s %9s %8s  %s\n' "$1" "$2" "$3 $4" "$(verdict "$2" "$4" "$3")"; }
  goal "$w no-change backup / null view (command)" \
    "$(ratio "$(median 5 "$w" backup_nochange)" "${own[null.backup_nochange]}")" "<=" 1.3
  goal "$w no-change backup / rclone sync" "$(ratio "${wall[$w.backup_nochange]}" "${wall[rclone.backup_nochange]}")" "<=" 1.0
  goal "$w full backup / lftp mirror -R" "$(ratio "${wall[$w.backup_full]}" "${wall[lftp.backup_full]}")" "<=" 0.5
  goal "$w full restore / lftp mirror" "$(ratio "${wall[$w.restore_full]}" "${wall[lftp.restore_full]}")" "<=" 0.5
  goal "$w no-change restore / lftp mirror" "$(ratio "${wall[$w.restore_nochange]}" "${wall[lftp.restore_nochange]}")" "<=" 1.0
  goal "$w 512 MiB up, throughput / curl -T" "$(ratio "${wall[curl.big_up]}" "${wall[$w.big_up]}")" ">=" 0.9
  goal "$w 512 MiB down, throughput / curl" "$(ratio "${wall[curl.big_down]}" "${wall[$w.big_down]}")" ">=" 0.9
done
printf '%-58s %9s %8s  %s\n' "engine (null view) peak RSS KiB" "$(largest null)" "<= 16384" "$(verdict "$(largest null)" 16384 '<=')"
printf '%-58s %9s %8s  %s\n' "window (offscreen) peak RSS KiB" "$(largest window-offscreen)" "<= 65536" \
  "$(verdict "$(largest window-offscreen)" 65536 '<=')"
