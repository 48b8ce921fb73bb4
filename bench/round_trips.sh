#!/usr/bin/env bash
# Round trips per small file on one connection: the null view backs up (or restores) FILES
# small files over a link delaying each way by DELAY_MS (default 10), under strace, and every
# gap of at least 3/4 of a round trip between two of its system calls counts as a wait for the
# server of as many round trips as it lasted (rounded). Printed: the waits of each file (from one "Copy" log line to the next; the first
# file also pays for the connection's first passive port), their median, and the run's wall
# time per file.
#
# Usage: bench/round_trips.sh [--server vsftpd|proftpd] [--tls] [--phase backup|restore] [FILES] [BUILD_DIR]
#   --server  vsftpd (default) or proftpd (the copy scripts/setup.sh --test unpacks), in a
#             network namespace of its own behind the delayed link (root only)
#   --tls     ftpes:// (explicit TLS; vsftpd only), the data connections protected too
#   --phase   backup (default: every file new on the server) or restore (into an empty folder)
#   FILES     small files (100 to a few KiB each) in one folder (default 30)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
server=vsftpd
scheme=ftp
phase=backup
while [[ $# -gt 0 ]]; do
  case "$1" in
    --server) server=$2; shift 2 ;;
    --tls) scheme=ftpes; shift ;;
    --phase) phase=$2; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) break ;;
  esac
done
files=${1:-30}
build=${2:-build}
delay_ms=${DELAY_MS:-10}
[[ $(id -u) -eq 0 ]] || { echo "the delayed link needs root (a network namespace)" >&2; exit 1; }
[[ "$server" == vsftpd || "$server" == proftpd ]] || { echo "--server: vsftpd or proftpd" >&2; exit 2; }
[[ "$scheme" == ftp || "$server" == vsftpd ]] || { echo "--tls: vsftpd only" >&2; exit 2; }
engine="$build/bench/marovinde_bench_engine"
[[ -x "$engine" ]] || { echo "no $engine: build the marovinde_bench_engine target first" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/marovinde-rtt-XXXXXX")
chmod 755 "$scratch"
netns="mvr$$"
subnet="10.215.$(($$ % 250))"
server_pid=""
link_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [[ -n "$link_pid" ]]; then kill "$link_pid" 2>/dev/null || true; wait "$link_pid" 2>/dev/null || true; fi
  ip link del "$netns-a" 2>/dev/null || true
  ip netns del "$netns" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

# --- the link, as bench/compare.sh makes it: netem on a veth pair, else the delay in user
# space on a TUN pair
ip netns add "$netns"
ip netns exec "$netns" ip link set lo up
if ip link add "$netns-a" type veth peer name "$netns-b" &&
   tc qdisc add dev "$netns-a" root netem delay "${delay_ms}ms" limit 100000 2>/dev/null; then
  ip link set "$netns-b" netns "$netns"
  ip addr add "$subnet.1/24" dev "$netns-a"
  ip link set "$netns-a" up
  ip netns exec "$netns" ip addr add "$subnet.2/24" dev "$netns-b"
  ip netns exec "$netns" ip link set "$netns-b" up
  ip netns exec "$netns" tc qdisc add dev "$netns-b" root netem delay "${delay_ms}ms" limit 100000
else
  ip link del "$netns-a" 2>/dev/null || true
  /usr/bin/python3 "$here/delay_link.py" "$netns-a" "$netns-b" "$delay_ms" >"$scratch/link.log" 2>&1 &
  link_pid=$!
  for _ in $(seq 50); do grep -q ready "$scratch/link.log" 2>/dev/null && break; sleep 0.1; done
  grep -q ready "$scratch/link.log" || { echo "the delayed link did not start:" >&2; cat "$scratch/link.log" >&2; exit 1; }
  ip link set "$netns-b" netns "$netns"
  ip addr add "$subnet.1" peer "$subnet.2" dev "$netns-a"
  ip link set "$netns-a" mtu 65000 up
  ip netns exec "$netns" ip addr add "$subnet.2" peer "$subnet.1" dev "$netns-b"
  ip netns exec "$netns" ip link set "$netns-b" mtu 65000 up
fi
host=$subnet.2
port=2121

# --- the server, as shipped but for its port, folder and login
if [[ "$server" == vsftpd ]]; then
  mkdir -p "$scratch/anon/files" "$scratch/empty"
  chown ftp: "$scratch/anon/files"
  chmod 555 "$scratch/anon" "$scratch/empty"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "/CN=$host" \
    -addext "subjectAltName=IP:$host" -keyout "$scratch/tls.key" -out "$scratch/tls.crt" 2>/dev/null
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
anon_root=$scratch/anon
secure_chroot_dir=$scratch/empty
pasv_min_port=10000
pasv_max_port=30000
seccomp_sandbox=NO
ssl_enable=YES
allow_anon_ssl=YES
force_anon_logins_ssl=NO
force_anon_data_ssl=NO
ssl_ciphers=HIGH
rsa_cert_file=$scratch/tls.crt
rsa_private_key_file=$scratch/tls.key
EOF
  ip netns exec "$netns" /usr/sbin/vsftpd "$scratch/vsftpd.conf" >"$scratch/server.log" 2>&1 &
  server_pid=$!
  user=anonymous
  remote=/files/t
else
  proftpd=/opt/marovinde-test/proftpd/usr/sbin/proftpd
  [[ -x "$proftpd" ]] || { echo "no $proftpd: run scripts/setup.sh --test" >&2; exit 1; }
  mkdir -p "$scratch/root"
  chown ftp: "$scratch/root"
  # The tests' login: "test" / "secret".
  echo "test:\$6\$marovind\$Kgb8VEGcVi1sPDIwEsHX0CSHNgPkEjYkT88uATzH3Ticd9.rqbiDFDtWOS1byByIGIuQZwQdt96s062S40bUp.:$(id -u ftp):$(id -g ftp)::$scratch/root:/bin/sh" >"$scratch/passwd"
  chmod 600 "$scratch/passwd"
  cat >"$scratch/proftpd.conf" <<EOF
ServerType standalone
DefaultAddress $host
Port $port
UseIPv6 off
User ftp
Group $(id -gn ftp)
PidFile $scratch/proftpd.pid
ScoreboardFile $scratch/proftpd.scoreboard
DelayTable none
WtmpLog off
TransferLog none
UseReverseDNS off
SystemLog $scratch/proftpd.log
AuthOrder mod_auth_file.c
AuthUserFile $scratch/passwd
RequireValidShell off
UseFtpUsers off
DefaultRoot ~
AllowOverwrite on
PassivePorts 4000 9999
EOF
  ip netns exec "$netns" "$proftpd" -n -q -c "$scratch/proftpd.conf" >"$scratch/server.log" 2>&1 &
  server_pid=$!
  user=test
  remote=/t
fi
for _ in $(seq 100); do (exec 3<>"/dev/tcp/$host/$port") 2>/dev/null && break; sleep 0.1; done

# --- the files, and the run under strace
mkdir -p "$scratch/tree" "$scratch/back"
for i in $(seq "$files"); do head -c $((100 + i * 37)) /dev/urandom >"$scratch/tree/f$i.txt"; done
run=(env SSL_CERT_FILE="$scratch/tls.crt" "$engine" run null)
login=("$scheme://$host:$port" "$user" secret "$remote")
if [[ "$phase" == restore ]]; then
  "${run[@]}" backup full "$scratch/tree" "${login[@]}" >/dev/null
  run+=(restore full "$scratch/back")
else
  run+=(backup full "$scratch/tree")
fi
start=$(date +%s%N)
strace -f -ttt -e trace=network,read,write,poll,ppoll,close -o "$scratch/trace" "${run[@]}" "${login[@]}" >"$scratch/out" 2>&1 ||
  { cat "$scratch/out" >&2; exit 1; }
end=$(date +%s%N)
grep -q "boxes=0" "$scratch/out" || { echo "the run showed a box:" >&2; cat "$scratch/out" >&2; exit 1; }

echo "$server, $scheme://, $phase of $files small files, ${delay_ms} ms each way (a round trip of $((2 * delay_ms)) ms)"
/usr/bin/python3 - "$scratch/trace" "$delay_ms" <<'EOF'
import re, statistics, sys
rtt = 2 * float(sys.argv[2]) / 1000
gap = 0.75 * rtt
waits, per_file, previous, started = 0, [], None, False
for line in open(sys.argv[1]):
    m = re.match(r'\d+\s+(\d+\.\d+) (.*)', line)
    if not m:
        continue
    t, call = float(m.group(1)), m.group(2)
    if 'Copy /' in call and call.startswith('write('):
        if started:
            per_file.append(waits)
        waits, started = 0, True
    elif 'End of ' in call and started:
        per_file.append(waits)
        started = False
    if previous is not None and t - previous >= gap:
        waits += max(1, round((t - previous) / rtt))
    previous = t
print("round trips per file:", " ".join(map(str, per_file)))
print("median:", statistics.median(per_file) if per_file else "-")
EOF
echo "wall per file: $(((end - start) / 1000000 / files)) ms (under strace)"
