#!/usr/bin/env bash
# Times Marovinde's real window (offscreen; under X too when PLATFORMS says so), the same
# commands with a window that draws nothing, lftp, rclone and curl on the same work against
# the same FTP server, plain and over TLS, in interleaved rounds, and prints the medians, the
# ratios and a table of the goals met and missed; in the same rounds the null view and the
# window over sftp:// beside sftp -b, scp, lftp mirror (sftp://) and rclone sync (sftp
# backend) against an sshd of its own.
#
# Usage: bench/compare.sh [--link loopback|netem] [--rounds N] [--peer-rounds N] [--sftp also|only|no]
#                         [BUILD_DIR] [WORK_DIR]
#   --link     loopback (default): no delay; netem: a link delaying each way by DELAY_MS
#              (default 10), a wide-area link where per-file round trips dominate (root
#              only; on a kernel without netem the delay is made by bench/delay_link.py on
#              a TUN pair). As root vsftpd runs in a network namespace of its own, behind a
#              veth pair, with its passive ports below that namespace's ephemeral range, so
#              no client's socket waiting out its close ever holds one; otherwise the server
#              is on 127.0.0.1
#   --rounds   rounds of Marovinde's own measurements (default 5 on loopback, 2 on the netem
#              link, where one round takes about 12 min); medians are reported
#   --peer-rounds
#              of those rounds, how many also time the other clients (default: all)
#   --sftp     also (default): the SFTP rows beside the FTP ones; only: the SFTP rows alone;
#              no: FTP alone. The sshd (/usr/sbin/sshd -D -e, a temporary config, host key and
#              client key, key login as the user running this) listens where the FTP server
#              does, on the same link
#   --scale "1000 10000 100000"
#              instead of the comparison: one folder of each number of small files, backed
#              up, backed up unchanged, restored into an empty folder and restored unchanged
#              by the null view, the window and lftp (SCALE_CLIENTS, default "null window
#              lftp"), once each; wall time and peak RSS, against the memory goals
#   BUILD_DIR  the CMake build folder holding bench/marovinde_bench (default: build)
#   WORK_DIR   where the generated files are kept between runs (default: a temporary folder)
# Environment: SERVER=vsftpd|pyftpdlib (default: vsftpd when root, else pyftpdlib);
#              SMALL_FILES (default 2000, 200 on the netem link) small files in the tree;
#              CONNECTIONS: a null-view column per connection count (default "1 2 4"; the
#              window, the TLS and the sftp:// runs use the program's own default count);
#              KEEP_RESULTS: a file to copy the raw results to (one line a run: client,
#              operation, wall µs, peak RSS KiB, command ms, connections);
#              PLATFORMS: the window's Qt platforms (default offscreen; "offscreen xcb" adds
#              the window under X, through Xvfb when no display is there).
# Time on a quiet machine: about 13 min on loopback, about 25 min on the netem link.
#
# The other clients: lftp mirror with one and with four parallel transfers (lftp-P1,
# lftp-P4), the latter also in its tuned form (lftp-P4t: --no-perms, and SITE UTIME off where
# the server refuses it), rclone sync with one transfer and one checker (rclone-T1) and with
# its defaults (rclone), curl for the big file. Over TLS (vsftpd only): the null view, lftp
# -P4 tuned and rclone with its defaults. On the netem link the rows no goal asks for are
# left out: the no-change restore, the restore over TLS, and the big file but for the
# window, curl, sftp -b and scp.
#
# Each figure of the tables is one whole process, started to ended, as a user would wait for
# it; the "command ms" lines are the window's own command, click to end, beside the same
# command with the null view at the same connection count, which tells the drawing's cost
# from the start-up's.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
link=loopback
rounds=""
peer_rounds=""
scale=""
sftp_mode=also
while [[ $# -gt 0 ]]; do
  case "$1" in
    --link) link=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --peer-rounds) peer_rounds=$2; shift 2 ;;
    --scale) scale=$2; shift 2 ;;
    --sftp) sftp_mode=$2; shift 2 ;;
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
if [[ "$link" == netem ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "the netem link needs root (a network namespace and a veth pair); skipped" >&2
    exit 0
  fi
elif [[ "$link" != loopback ]]; then
  echo "--link: loopback or netem" >&2
  exit 2
fi
[[ "$sftp_mode" == also || "$sftp_mode" == only || "$sftp_mode" == no ]] || { echo "--sftp: also, only or no" >&2; exit 2; }
small_files=${SMALL_FILES:-$([[ "$link" == netem ]] && echo 200 || echo 2000)}
rounds=${rounds:-$([[ "$link" == netem ]] && echo 2 || echo 5)}
peer_rounds=${peer_rounds:-$rounds}
((rounds >= 1 && peer_rounds >= 1 && peer_rounds <= rounds)) || { echo "--rounds, --peer-rounds: 1 <= peer rounds <= rounds" >&2; exit 2; }
least_rounds=$([[ "$link" == netem ]] && echo 2 || echo 5)
((rounds >= least_rounds)) || [[ -n "$scale" ]] || echo "$rounds rounds: a trial; medians that hold take at least $least_rounds" >&2
started_at=$(date +%s)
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
sshd_pid=""
xvfb_pid=""
link_pid=""
netns=""
cleanup() {
  if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  if [[ -n "$sshd_pid" ]]; then kill "$sshd_pid" 2>/dev/null || true; wait "$sshd_pid" 2>/dev/null || true; fi
  if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  if [[ -n "$link_pid" ]]; then kill "$link_pid" 2>/dev/null || true; wait "$link_pid" 2>/dev/null || true; fi
  if [[ -n "$netns" ]]; then ip link del "$netns-a" 2>/dev/null || true; ip netns del "$netns" 2>/dev/null || true; fi
  [[ -z "${KEEP_RESULTS:-}" || ! -f "${results:-}" ]] || cp "$results" "$KEEP_RESULTS"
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
  echo "no server answers on $1:$2" >&2
  exit 1
}

kind=${SERVER:-$([[ $(id -u) -eq 0 && -x /usr/sbin/vsftpd ]] && echo vsftpd || echo pyftpdlib)}
[[ "$link" == loopback || "$kind" == vsftpd ]] || { echo "the netem link runs vsftpd" >&2; exit 1; }

# --- the link: the server in a namespace whose only way out is a veth pair, delayed on the
# netem link; pyftpdlib, or a run that is not root's, on 127.0.0.1
host=127.0.0.1
in_server_ns=()
link_kind="127.0.0.1"
if [[ "$kind" == vsftpd && $(id -u) -eq 0 ]]; then
  netns="mvb$$"
  # Its own addresses too, so two comparisons can run on one machine at once.
  subnet="10.213.$(($$ % 250))"
  ip netns add "$netns"
  ip netns exec "$netns" ip link set lo up
fi
if [[ -n "$netns" && "$link" == loopback ]]; then
  link_kind="a veth pair, no delay"
  ip link add "$netns-a" type veth peer name "$netns-b"
  ip link set "$netns-b" netns "$netns"
  ip addr add $subnet.1/24 dev "$netns-a"
  ip link set "$netns-a" up
  ip netns exec "$netns" ip addr add $subnet.2/24 dev "$netns-b"
  ip netns exec "$netns" ip link set "$netns-b" up
elif [[ "$link" == netem ]]; then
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
fi
if [[ -n "$netns" ]]; then
  host=$subnet.2
  in_server_ns=(ip netns exec "$netns")
fi

# --- the server: vsftpd as root (much faster), else pyftpdlib
port=$(free_port)
password=secret
if [[ "$kind" == vsftpd ]]; then
  # vsftpd refuses a writable chroot: the login's "/" stays root's, the work goes to /files.
  anon="$scratch/anon"
  disk="$anon/files"
  mkdir -p "$disk" "$scratch/empty"
  chown ftp: "$disk"
  chmod 555 "$anon" "$scratch/empty"
  # Passive ports below the server's ephemeral range and as many as fit: thousands of small
  # files a second leave that many ports waiting out their close, and a server out of ports
  # ends the session.
  read -r ephemeral_low _ < <("${in_server_ns[@]}" cat /proc/sys/net/ipv4/ip_local_port_range)
  pasv_max=$((ephemeral_low - 1))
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
pasv_max_port=$pasv_max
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
  # vsftpd keeps its default require_ssl_reuse=YES: every client resumes the control
  # connection's TLS session on its data connections (rclone through TLS 1.2, see rclone_flags).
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

# --- the SSH server for the sftp:// rows: an sshd of its own on a free port, where the FTP
# server listens, with a host key and a client key made here. Every client trusts that host
# key from one known-hosts file and logs in with that key alone (no agent, no ~/.ssh of the
# user): ours through a home of its own, ssh (sftp, lftp) and rclone told the two files.
if [[ "$sftp_mode" != no && -z "$scale" ]]; then
  ssh_home="$scratch/ssh-home"
  sdisk="$scratch/sftp-root"
  mkdir -p "$ssh_home/.ssh" "$ssh_home/.config" "$sdisk"
  chmod 700 "$ssh_home/.ssh"
  ssh-keygen -q -t ed25519 -N "" -f "$scratch/ssh_host_key"
  ssh_key="$ssh_home/.ssh/id_ed25519"
  ssh-keygen -q -t ed25519 -N "" -f "$ssh_key"
  cp "$ssh_key.pub" "$scratch/authorized_keys"
  sport=$(free_port)
  cat >"$scratch/sshd_config" <<EOF
Port $sport
ListenAddress $host
HostKey $scratch/ssh_host_key
PidFile none
AuthorizedKeysFile $scratch/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
StrictModes no
Subsystem sftp internal-sftp
EOF
  # sshd run as root wants its privilege separation folder.
  [[ $(id -u) -ne 0 ]] || mkdir -p /run/sshd
  "${in_server_ns[@]}" /usr/sbin/sshd -D -e -f "$scratch/sshd_config" >"$scratch/sshd.log" 2>&1 &
  sshd_pid=$!
  wait_for_port "$host" "$sport"
  ssh_known_hosts="$ssh_home/.ssh/known_hosts"
  echo "[$host]:$sport $(cut -d' ' -f1,2 "$scratch/ssh_host_key.pub")" >"$ssh_known_hosts"
  ssh_user=$(id -un)
  unset SSH_AUTH_SOCK
  ssh_options=(-F /dev/null -o IdentityAgent=none -o IdentitiesOnly=yes -i "$ssh_key"
               -o UserKnownHostsFile="$ssh_known_hosts" -o StrictHostKeyChecking=yes -o BatchMode=yes)
  echo "sshd on $host:$sport for the sftp:// rows, key login as $ssh_user"
fi

# --- the window's platforms: offscreen; X too when PLATFORMS asks for it, through Xvfb when
# no display is there
platforms=(offscreen)
display=${DISPLAY:-}
if [[ " ${PLATFORMS:-offscreen} " == *" xcb "* && -z "$display" ]] && command -v Xvfb >/dev/null; then
  for n in $(seq 90 120); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
    display=":$n"
    break
  done
fi
[[ " ${PLATFORMS:-offscreen} " == *" xcb "* && -n "$display" ]] && platforms+=(xcb)
echo "server: $kind on $address ($link: $link_kind${netns:+, passive ports 10000-$pasv_max}$([[ $link == netem ]] && echo ", ${delay_ms} ms each way"));" \
     "$([[ -n "$scale" ]] && echo "one run each" || echo "$rounds interleaved rounds, the other clients in $peer_rounds of them");" \
     "window platforms: ${platforms[*]}"
echo "commit $(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo '?'); load at the start:$(uptime | sed 's/.*load average://')"

# --- the work
if [[ -z "$scale" ]]; then
  if [[ ! -d "$work/tree" ]]; then "$bench" generate "$work" "$small_files"; fi
  cat $(find "$work" -type f) >/dev/null  # every client reads from a warm cache
  big_bytes=$(stat -c %s "$work/big/big.bin")
  tree_files=$(find "$work/tree" -type f | wc -l)
  # One server copy of the big file for every client's download.
  [[ "$sftp_mode" == only ]] ||
    curl -sS --ftp-create-dirs -u "$user:$password" -T "$work/big/big.bin" "ftp://$address$base/bigsrc/big.bin"
  if [[ "$sftp_mode" != no ]]; then mkdir -p "$sdisk/bigsrc"; cp "$work/big/big.bin" "$sdisk/bigsrc/"; fi
fi

rclone_config="$scratch/rclone.conf"
: >"$rclone_config"
rclone_pass=$(rclone obscure "$password")
rclone_login=(--config "$rclone_config" --ftp-host "$host" --ftp-port "$port" --ftp-user "$user"
              --ftp-pass "$rclone_pass")
# FORM: T1 (one transfer, one checker, as the single-connection runs), defaults (its own: four
# transfers, eight checkers), tls (its defaults over explicit TLS), sftp (its sftp backend).
rclone_flags() {
  case "$1" in
    T1) echo --transfers 1 --checkers 1 --multi-thread-streams 0 ;;
    defaults) ;;
    # Over TLS 1.3 its data connections offer the control connection's session ticket, and
    # vsftpd 3.0.3 on OpenSSL 3.0 refuses the handshake ("SSL_accept failed: binder does not
    # verify" in its debug log; "tls: illegal parameter" on rclone's side), while lftp and ours
    # resume over TLS 1.3. rclone's own switch for such servers keeps it on TLS 1.2, where it
    # resumes sessions: its fastest form that works here (a full TLS 1.3 handshake per data
    # connection, --ftp-tls-cache-size 0, took 1.4 times as long on 500 small files).
    tls) echo --ftp-explicit-tls --ftp-disable-tls13 ;;
    # Its defaults but the hash check: that runs md5sum on the server through a shell after
    # every upload (over a minute for the tree's 2000 files on loopback), which no other client
    # here does.
    sftp) echo --sftp-host "$host" --sftp-port "$sport" --sftp-user "$ssh_user" --sftp-key-file "$ssh_key" \
            --sftp-known-hosts-file "$ssh_known_hosts" --sftp-disable-hashcheck ;;
  esac
}

# lftp's settings for FORM: P1 or P4 parallel transfers, tuned (t) or not, over TLS (-tls).
# Tuned is lftp at its best here: no permissions set after each file, and no SITE UTIME asked
# of a server that refuses it (one refused command a file otherwise).
lftp_login=(lftp -u "$user,$password" -p "$port")
lftp_site_utime_refused() {
  local answer
  answer=$("${lftp_login[@]}" -e "set ftp:ssl-allow no; set net:max-retries 1; quote SITE UTIME 20200101000000 $base; quit" "$host" 2>&1) && return 1
  echo "$answer" | grep -q "5[0-9][0-9]"
}
lftp_settings() {
  local form=$1 settings="set net:max-retries 1"
  if [[ "$form" == *-sftp ]]; then
    settings+="; set sftp:connect-program \"ssh -a -x ${ssh_options[*]}\""
  elif [[ "$form" == *-tls ]]; then
    settings+="; set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:ca-file $scratch/tls.crt"
  else
    settings+="; set ftp:ssl-allow no"
  fi
  [[ "$form" == *t* && -n "$site_utime_off" ]] && settings+="; set ftp:use-site-utime off; set ftp:use-site-utime2 off"
  echo "$settings"
}
lftp_mirror_options() {
  local form=$1 options="--parallel=${form:1:1}"
  [[ "$form" == P?t* ]] && options+=" --no-perms"
  echo "$options"
}

# measure CLIENT OPERATION COMMAND...: runs the command once; appends
# "CLIENT OPERATION wall_us peak_rss_kib command_ms connections" to the results (command_ms,
# connections: the program's own figures where it prints them, else -).
results="$scratch/results"
: >"$results"
measure() {
  local client=$1 operation=$2
  shift 2
  local start end own connections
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
  connections=$(sed -n 's/.* connections=\([0-9]*\).*/\1/p' "$scratch/out" | tail -1)
  echo "$client $operation $(((end - start) / 1000)) $(tail -1 "$scratch/rss") ${own:--} ${connections:--}" >>"$results"
}
# On the netem link only the rows a goal asks for: no no-change restore, no restore over TLS,
# and the big file for the window, curl, sftp -b and scp alone (the goals on throughput), each
# about 10 s a run.
all_rows() { [[ "$link" == loopback ]]; }
restore_rows() { [[ "$link" == loopback || "$1" != *-tls ]]; }
big_rows() { [[ "$link" == loopback || "$1" == window-* || "$1" == curl || "$1" == sftp-b || "$1" == scp ]]; }

# marovinde VIEW PLATFORM CLIENT ROUND [TREE]: the four tree commands, and without TREE the
# benchmark's tree and the big file both ways.
marovinde() {
  local view=$1 platform=$2 client=$3 r=$4 tree=${5:-$work/tree}
  local rbase=$base rdisk=$disk
  # The plain runs say "ftp://": the server offers TLS too, for the TLS column, whose runs
  # ask for it and take the server's certificate for their trust store. The sftp:// runs
  # find the client key and the known host key in a home of their own.
  local field="ftp://$address" trust=() login=("$user" "$password")
  if [[ "$client" == *-tls ]]; then
    field="ftpes://$address"
    trust=(SSL_CERT_FILE="$scratch/tls.crt")
  elif [[ "$client" == *-sftp ]]; then
    field="sftp://$host:$sport"
    trust=(HOME="$ssh_home" XDG_CONFIG_HOME="$ssh_home/.config")
    login=("$ssh_user" "")
    rbase=$sdisk
    rdisk=$sdisk
  fi
  local remote="$rbase/$client$r" local_copy="$scratch/restored/$client$r"
  local run=(env "${trust[@]}" "$engine_bench")
  [[ "$view" == window ]] && run=(env "${trust[@]}" QT_QPA_PLATFORM="$platform" DISPLAY="$display" "$bench")
  run+=(run "$view")
  local server=("$field" "${login[@]}")
  mkdir -p "$local_copy" "$local_copy-big"
  measure "$client" backup_full "${run[@]}" backup full "$tree" "${server[@]}" "$remote"
  measure "$client" backup_nochange "${run[@]}" backup nochange "$tree" "${server[@]}" "$remote"
  if restore_rows "$client"; then
    measure "$client" restore_full "${run[@]}" restore full "$local_copy" "${server[@]}" "$remote"
  fi
  if all_rows || [[ -n "$scale" ]]; then
    measure "$client" restore_nochange "${run[@]}" restore nochange "$local_copy" "${server[@]}" "$remote"
  fi
  if [[ -z "${5:-}" ]] && big_rows "$client"; then
    measure "$client" big_up "${run[@]}" backup big_up "$work/big" "${server[@]}" "$remote-big"
    measure "$client" big_down "${run[@]}" restore big_down "$local_copy-big" "${server[@]}" "$rbase/bigsrc"
  fi
  rm -rf "$rdisk/$client$r-big" "$local_copy-big" "$local_copy" "$rdisk/$client$r"
}
# lftp_run FORM ROUND [TREE]: lftp's four tree commands, and without TREE the big file both ways.
lftp_run() {
  local form=$1 r=$2 tree=${3:-$work/tree} client="lftp-$1"
  local login=("${lftp_login[@]}") target=$host rbase=$base rdisk=$disk
  if [[ "$form" == *-sftp ]]; then
    login=(lftp -u "$ssh_user," -p "$sport")
    target="sftp://$host"
    rbase=$sdisk
    rdisk=$sdisk
  fi
  local remote="$rbase/$client$r" local_copy="$scratch/restored/$client$r"
  local settings options
  settings=$(lftp_settings "$form")
  options=$(lftp_mirror_options "$form")
  measure "$client" backup_full "${login[@]}" -e "$settings; mirror -R $options $tree $remote; quit" "$target"
  measure "$client" backup_nochange "${login[@]}" -e "$settings; mirror -R $options $tree $remote; quit" "$target"
  if restore_rows "$client"; then
    measure "$client" restore_full "${login[@]}" -e "$settings; mirror $options $remote $local_copy; quit" "$target"
  fi
  if all_rows || [[ -n "$scale" ]]; then
    measure "$client" restore_nochange "${login[@]}" -e "$settings; mirror $options $remote $local_copy; quit" "$target"
  fi
  if [[ -z "${3:-}" ]] && big_rows "$client"; then
    measure "$client" big_up "${login[@]}" -e "$settings; mirror -R $options $work/big $remote-big; quit" "$target"
    measure "$client" big_down "${login[@]}" -e "$settings; mirror $options $rbase/bigsrc $local_copy-big; quit" "$target"
  fi
  rm -rf "$rdisk/$client$r" "$rdisk/$client$r-big" "$local_copy" "$local_copy-big"
}
# rclone_run FORM ROUND: rclone's four tree commands and the big file both ways.
rclone_run() {
  local form=$1 r=$2 client=rclone backend=:ftp: rbase=$base rdisk=$disk
  [[ "$form" == defaults ]] || client="rclone-$form"
  [[ "$form" == sftp ]] && { backend=:sftp:; rbase=$sdisk; rdisk=$sdisk; }
  local remote="$backend$rbase/$client$r" local_copy="$scratch/restored/$client$r"
  local run
  # Over TLS it takes the server's certificate for its trust store, as the other TLS runs do.
  read -ra run <<<"env SSL_CERT_FILE=$scratch/tls.crt rclone sync ${rclone_login[*]} $(rclone_flags "$form")"
  measure "$client" backup_full "${run[@]}" "$work/tree" "$remote"
  measure "$client" backup_nochange "${run[@]}" "$work/tree" "$remote"
  if restore_rows "$client"; then measure "$client" restore_full "${run[@]}" "$remote" "$local_copy"; fi
  if all_rows; then measure "$client" restore_nochange "${run[@]}" "$remote" "$local_copy"; fi
  if big_rows "$client"; then
    measure "$client" big_up "${run[@]}" "$work/big" "$remote-big"
    measure "$client" big_down "${run[@]}" "$backend$rbase/bigsrc" "$local_copy-big"
  fi
  rm -rf "$rdisk/$client$r" "$rdisk/$client$r-big" "$local_copy" "$local_copy-big"
}
# sftp_batch ROUND: OpenSSH's sftp -b, recursive put and get keeping times (-p); it has no
# comparison, so no no-change rows.
sftp_batch() {
  local r=$1 client=sftp-b
  local remote="$sdisk/$client$r" local_copy="$scratch/restored/$client$r"
  local run=(sftp -q "${ssh_options[@]}" -P "$sport" -b "$scratch/sftp.batch" "$ssh_user@$host")
  mkdir -p "$local_copy" "$local_copy-big"
  echo "put -pr $work/tree $remote" >"$scratch/sftp.batch"
  measure "$client" backup_full "${run[@]}"
  echo "get -pr $remote $local_copy" >"$scratch/sftp.batch"
  measure "$client" restore_full "${run[@]}"
  echo "put -pr $work/big $remote-big" >"$scratch/sftp.batch"
  measure "$client" big_up "${run[@]}"
  echo "get -pr $sdisk/bigsrc $local_copy-big" >"$scratch/sftp.batch"
  measure "$client" big_down "${run[@]}"
  rm -rf "$sdisk/$client$r" "$sdisk/$client$r-big" "$local_copy" "$local_copy-big"
}
# scp_big ROUND: OpenSSH's scp, the big file both ways keeping its time (-p).
scp_big() {
  local r=$1 client=scp
  local run=(scp -q -p "${ssh_options[@]}" -P "$sport")
  mkdir -p "$sdisk/$client$r-big" "$scratch/restored/$client$r-big"
  measure "$client" big_up "${run[@]}" "$work/big/big.bin" "$ssh_user@$host:$sdisk/$client$r-big/"
  measure "$client" big_down "${run[@]}" "$ssh_user@$host:$sdisk/bigsrc/big.bin" "$scratch/restored/$client$r-big/"
  rm -rf "$sdisk/$client$r-big" "$scratch/restored/$client$r-big"
}
# sftp_rounds ROUND PEERS: ours, and with PEERS=yes the other clients.
sftp_rounds() {
  local r=$1 peers=$2
  marovinde null - null-sftp "$r"
  for platform in "${platforms[@]}"; do marovinde window "$platform" "window-$platform-sftp" "$r"; done
  [[ "$peers" == yes ]] || return 0
  sftp_batch "$r"
  scp_big "$r"
  for form in P1 P4; do lftp_run "$form-sftp" "$r"; done
  rclone_run sftp "$r"
}
# marovinde_n N ROUND [TREE]: the null view with N connections.
marovinde_n() {
  MAROVINDE_BENCH_CONNECTIONS=$1 marovinde null - "null-n$1" "$2" "${3:-}"
}
site_utime_off=""
lftp_site_utime_refused && site_utime_off=yes
lftp_forms=(P1 P4 P4t)
tls_lftp_forms=()
[[ "$kind" == vsftpd ]] && tls_lftp_forms=(P4t-tls)

# --- the report's helpers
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
    'BEGIN { if (value == "-" || value == 0) { print "-"; exit } ok = op == "<=" ? value <= limit : value >= limit; print ok ? "met" : "MISSED" }'
}
goal() { printf '  %-66s %9s %9s  %s\n' "$1" "$2" "$3 $4" "$(verdict "$2" "$4" "$3")"; }
goal_header() { printf '\n%s\n  %-66s %9s %9s  %s\n' "$1" goal measured limit verdict; }

if [[ -n "$scale" ]]; then
  # Memory at scale: the engine (the null view, from the build without the window's
  # libraries) and the window, each backing up and restoring one folder of N files.
  scale_clients=${SCALE_CLIENTS:-null window lftp}
  printf '\n%-8s %-17s %-16s %10s %13s\n' files operation client "wall ms" "peak RSS KiB"
  all_scale_results="$scratch/scale-results"
  : >"$all_scale_results"
  for n in $scale; do
    flat="$scratch/flat$n"
    "$bench" generate-flat "$flat" "$n"
    : >"$results"
    [[ " $scale_clients " != *" null "* ]] || marovinde null - null "$n" "$flat"
    [[ " $scale_clients " != *" window "* ]] || marovinde window offscreen window-offscreen "$n" "$flat"
    [[ " $scale_clients " != *" lftp "* ]] || lftp_run P1 "$n" "$flat"
    awk -v n="$n" '$3 == "failed" { printf "%-8s %-17s %-16s %10s\n", n, $2, $1, "failed"; next }
                   { printf "%-8s %-17s %-16s %10.0f %13d\n", n, $2, $1, $3 / 1000, $4 }' "$results"
    goal_header "memory at $n files in one folder (peak RSS KiB over the four commands)"
    [[ " $scale_clients " != *" null "* ]] || goal "engine (null view)" "$(largest null)" "<=" 16384
    [[ " $scale_clients " != *" window "* ]] || goal "window (offscreen)" "$(largest window-offscreen)" "<=" 65536
    awk -v n="$n" '{ print n, $0 }' "$results" >>"$all_scale_results"
    rm -rf "$flat"
  done
  results=$all_scale_results
  echo "done at $(date +%H:%M:%S) after $((($(date +%s) - started_at) / 60)) min, load$(uptime | sed 's/.*load average://')"
  exit 0
fi

connection_counts=(${CONNECTIONS-1 2 4})
for r in $(seq "$rounds"); do
  peers=$( ((r <= peer_rounds)) && echo yes || echo no)
  echo "round $r of $rounds$([[ $peers == yes ]] || echo ", Marovinde alone") at $(date +%H:%M:%S), load$(uptime | sed 's/.*load average://')"
  [[ "$sftp_mode" == no ]] || sftp_rounds "$r" "$peers"
  [[ "$sftp_mode" != only ]] || continue
  if ((${#connection_counts[@]})); then
    for n in "${connection_counts[@]}"; do marovinde_n "$n" "$r"; done
  else
    marovinde null - null "$r"
  fi
  [[ "$kind" == vsftpd ]] && marovinde null - null-tls "$r"
  for platform in "${platforms[@]}"; do marovinde window "$platform" "window-$platform" "$r"; done
  measure curl big_up curl -sS --ftp-create-dirs -u "$user:$password" -T "$work/big/big.bin" \
    "ftp://$address$base/curl$r-big/big.bin"
  measure curl big_down curl -sS -u "$user:$password" -o "$scratch/curl-big.bin" "ftp://$address$base/bigsrc/big.bin"
  rm -rf "$disk/curl$r-big" "$scratch/curl-big.bin"
  [[ "$peers" == yes ]] || continue
  for form in "${lftp_forms[@]}" "${tls_lftp_forms[@]}"; do lftp_run "$form" "$r"; done
  rclone_run T1 "$r"
  rclone_run defaults "$r"
  [[ "$kind" == vsftpd ]] && rclone_run tls "$r"
done
echo "rounds done at $(date +%H:%M:%S) after $((($(date +%s) - started_at) / 60)) min, load$(uptime | sed 's/.*load average://')"

# --- the report
operations=(backup_full backup_nochange restore_full)
all_rows && operations+=(restore_nochange)
operations+=(big_up big_down)
echo
echo "Tree: $tree_files files in $(find "$work/tree" -mindepth 1 -type d | wc -l) folders; big file $((big_bytes / 1048576)) MiB."
# The connections the program's default gave the window (the runs without a count of their own).
default_connections=$(awk '$1 == "window-offscreen" && $6 != "-" { print $6 }' "$results" | sort | uniq -c | sort -rn | awk 'NR == 1 { print $2 }')
echo "The window, the TLS and the sftp:// runs use the program's default: ${default_connections:-?} connection(s)."
declare -A wall own
# table TITLE CLIENT...: the medians of each operation (ms) and each client's peak RSS.
table() {
  local title=$1
  shift
  echo "$title: median whole-process wall time in ms ($rounds rounds of Marovinde, $peer_rounds of the others; $link):"
  printf '%-17s' operation
  for c in "$@"; do printf ' %12s' "$c"; done
  echo
  for o in "${operations[@]}"; do
    printf '%-17s' "$o"
    for c in "$@"; do
      wall[$c.$o]=$(median 3 "$c" "$o")
      printf ' %12s' "$(ms "${wall[$c.$o]}")"
    done
    echo
  done
  printf '%-17s' "peak RSS KiB"
  for c in "$@"; do printf ' %12s' "$(largest "$c")"; done
  echo
}
# ratios OURS PEERS: each of ours against each peer, operation by operation (below 1: ours is faster).
ratios() {
  local -n ours_=$1 peers_=$2
  echo "wall time of ours / the peer's (below 1: ours is faster):"
  printf '%-40s' "ours, operation"
  for p in "${peers_[@]}"; do printf ' %12s' "$p"; done
  echo
  local row
  for c in "${ours_[@]}"; do
    for o in "${operations[@]}"; do
      row=""
      for p in "${peers_[@]}"; do row+=$(printf ' %12s' "$(ratio "${wall[$c.$o]}" "${wall[$p.$o]}")"); done
      # A row with no figure on either side (the big file on the netem link) is left out.
      if [[ "$row" == *[0-9]* ]]; then printf '%-40s%s\n' "$c $o" "$row"; fi
    done
  done
}
# The same operation's wall time of two clients as a ratio.
vs() { ratio "${wall[$1.$3]}" "${wall[$2.$3]}"; }
# The window's command time over the null view's at the same connection count.
null_default=null
if ((${#connection_counts[@]})); then
  null_default="null-n${connection_counts[-1]}"
  [[ " ${connection_counts[*]} " != *" ${default_connections:-} "* ]] || null_default="null-n$default_connections"
fi

if [[ "$sftp_mode" != no ]]; then
  sftp_ours=(null-sftp)
  for platform in "${platforms[@]}"; do sftp_ours+=("window-$platform-sftp"); done
  sftp_peers=(sftp-b scp lftp-P1-sftp lftp-P4-sftp rclone-sftp)
  table SFTP "${sftp_ours[@]}" "${sftp_peers[@]}"
  printf '%-17s %s\n' "null cmd ms" "$(for o in "${operations[@]}"; do printf '%s=%s ' "$o" "$(median 5 null-sftp "$o")"; done)"
  ratios sftp_ours sftp_peers
  echo
fi
if [[ "$sftp_mode" != only ]]; then
  ftp_ours=()
  if ((${#connection_counts[@]})); then
    for n in "${connection_counts[@]}"; do ftp_ours+=("null-n$n"); done
  else
    ftp_ours+=(null)
  fi
  for platform in "${platforms[@]}"; do ftp_ours+=("window-$platform"); done
  ftp_peers=(lftp-P1 lftp-P4 lftp-P4t rclone-T1 rclone curl)
  tls_ours=()
  tls_peers=()
  if [[ "$kind" == vsftpd ]]; then
    tls_ours=(null-tls)
    tls_peers=(lftp-P4t-tls rclone-tls)
  fi
  table FTP "${ftp_ours[@]}" "${tls_ours[@]}" "${ftp_peers[@]}" "${tls_peers[@]}"
  printf '%-17s %12s %12s\n' "command ms" "$null_default" window
  for o in "${operations[@]}"; do
    own[null.$o]=$(median 5 "$null_default" "$o")
    own[window.$o]=$(median 5 window-offscreen "$o")
    printf '%-17s %12s %12s\n' "$o" "${own[null.$o]}" "${own[window.$o]}"
  done
  ratios ftp_ours ftp_peers
  if [[ "$kind" == vsftpd ]]; then
    ratios tls_ours tls_peers
    echo "FTP over TLS (ftpes://) beside plain FTP (ftp://), null view at the default count (command time):"
    for o in "${operations[@]}"; do
      printf '  %-17s TLS %8s ms  plain %8s ms  ratio %s\n' "$o" "$(median 5 null-tls "$o")" "${own[null.$o]}" \
        "$(ratio "$(median 5 null-tls "$o")" "${own[null.$o]}")"
    done
    # A no-change backup opens one data connection per folder (its listing) and moves nothing.
    listings=$(find "$work/tree" -type d | wc -l)
    printf '  TLS cost per data connection: %s ms (no-change backup, %d listings)\n' \
      "$(awk -v t="$(median 5 null-tls backup_nochange)" -v p="${own[null.backup_nochange]}" -v n="$listings" \
        'BEGIN { if (t == "-" || p == "-") print "-"; else printf "%.2f", (t - p) / n }')" "$listings"
  fi
fi
failures=$(awk '$3 == "failed"' "$results")
[[ -z "$failures" ]] || { echo "failed runs, left out of the medians (count, client, operation):"; echo "$failures" | sort | uniq -c; }

# --- the goals, from the medians above (the window at the program's default connection count)
w=window-offscreen
if [[ "$sftp_mode" != only ]]; then
  goal_header "Goals, several connections and round trips ($link; window = $w, ${default_connections:-?} connection(s)):"
  for o in backup_full restore_full; do
    goal "$o: window / lftp mirror --parallel=4" "$(vs $w lftp-P4 $o)" "<=" 1.0
    goal "$o: window / lftp mirror --parallel=4, tuned" "$(vs $w lftp-P4t $o)" "<=" 1.0
    goal "$o: window / rclone sync, its defaults" "$(vs $w rclone $o)" "<=" 1.0
    [[ "$link" != netem ]] || goal "$o: window / lftp mirror --parallel=1" "$(vs $w lftp-P1 $o)" "<=" 0.35
  done
  if [[ "$link" == netem ]]; then
    goal "backup_nochange: window / rclone sync, its defaults" "$(vs $w rclone backup_nochange)" "<=" 1.0
    [[ " ${connection_counts[*]} " != *" 1 "* ]] ||
      goal "backup_full, one connection: null-n1 / lftp mirror --parallel=1" "$(vs null-n1 lftp-P1 backup_full)" "<=" 0.5
  fi
  if [[ "$kind" == vsftpd ]]; then
    goal "TLS backup_nochange: null view / rclone sync, its defaults" "$(vs null-tls rclone-tls backup_nochange)" "<=" 1.0
    goal "TLS backup_full: null view / rclone sync, its defaults" "$(vs null-tls rclone-tls backup_full)" "<=" 1.0
  fi
  [[ "$link" != loopback ]] || goal "backup_nochange: window command / null view command ($null_default)" \
    "$(ratio "${own[window.backup_nochange]}" "${own[null.backup_nochange]}")" "<=" 1.15
  # The goal is at 200000 files in one folder: --scale "200000".
  goal "engine (null view) peak RSS KiB, on this tree" "$(largest "$null_default")" "<=" 16384
  goal "window peak RSS KiB, on this tree" "$(largest $w)" "<=" 65536
fi
if [[ "$sftp_mode" != no ]]; then
  goal_header "Goals, sftp:// ($link; window = $w-sftp):"
  for o in big_up big_down; do
    for p in sftp-b scp; do goal "512 MiB $o: window / $p" "$(vs $w-sftp $p $o)" "<=" 1.0; done
  done
  for o in backup_full backup_nochange restore_full; do
    for p in lftp-P1-sftp lftp-P4-sftp rclone-sftp; do goal "tree $o: window / $p" "$(vs $w-sftp $p $o)" "<=" 1.0; done
  done
fi
if [[ "$sftp_mode" != only ]]; then
  goal_header "Other targets ($link):"
  goal "big file up, throughput: window / curl -T" "$(ratio "${wall[curl.big_up]}" "${wall[$w.big_up]}")" ">=" 0.9
  goal "big file down, throughput: window / curl" "$(ratio "${wall[curl.big_down]}" "${wall[$w.big_down]}")" ">=" 0.9
  all_rows && goal "restore_nochange: window / lftp mirror --parallel=1" "$(vs $w lftp-P1 restore_nochange)" "<=" 1.0
fi
echo
echo "done at $(date +%H:%M:%S) after $((($(date +%s) - started_at) / 60)) min, load$(uptime | sed 's/.*load average://')"
