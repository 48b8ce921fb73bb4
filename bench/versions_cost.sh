#!/usr/bin/env bash
# What keeping versions costs: the benchmark tree (bench/BenchTree.h, without its big file)
# backed up in full, then one tenth of its files changed and another tenth deleted, and that
# backup timed with [History] KeepDays=30 (A: versions on) against KeepDays=0 (B: off), in
# interleaved runs by farm-bench --vs, against pyftpdlib on 127.0.0.1. Before each run the
# server folder is put back as the full backup left it (a copy on the server's disk, times
# kept); that reset is timed alone too, so it can be taken off both.
#
# Usage: bench/versions_cost.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  the CMake build folder holding src/Marovinde and bench/marovinde_bench (default: build)
#   RUNS       runs of each (default 5)
# Environment: SMALL_FILES (default 2000) small files in the tree.
# Prints the server tree of one versions run before and after, then farm-bench's figures.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(dirname "$here")
build=$(cd "${1:-$repo/build}" && pwd)
runs=${2:-5}
work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$build/bench/marovinde_bench" generate "$work/gen" "${SMALL_FILES:-2000}" >/dev/null
rm -rf "$work/gen/big"
local_tree="$work/gen/tree"

mkdir -p "$work/server" "$work/config"
/usr/bin/python3 "$repo/tests/support/ftp_server.py" "$work/server" test secret >"$work/port" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(head -1 "$work/port")

profile() {  # NAME KEEPDAYS
    printf '[Server]\nName=127.0.0.1:%s\nUser=test\nPass=secret\nKanji=0\nPassive=1\n[Folder0]\nCheck=1\nLocal=%s\nRemote=/backup\n[History]\nKeepDays=%s\n' \
        "$port" "$local_tree" "$2" >"$work/$1.INI"
}
profile on 30
profile off 0
export XDG_CONFIG_HOME="$work/config" HOME="$work"

# The full backup, kept as the state every measured run starts from.
"$build/src/Marovinde" --backup --profile "$work/off.INI" >/dev/null
cp -a "$work/server/backup" "$work/full-backup"

# One tenth of the files changed (a byte longer, written now), another tenth deleted.
mapfile -t files < <(cd "$local_tree" && find . -type f | sort)
for i in "${!files[@]}"; do
    case $((i % 10)) in
        0) printf 'x' >>"$local_tree/${files[$i]}" ;;
        5) rm "$local_tree/${files[$i]}" ;;
    esac
done
echo "files: ${#files[@]}, changed: $(( (${#files[@]} + 9) / 10 )), deleted: $(( (${#files[@]} + 4) / 10 ))"

cat >"$work/run.sh" <<EOF
#!/bin/sh
# reset, then (unless 'reset' alone) the backup of the given profile
rm -rf "$work/server/backup" && cp -a "$work/full-backup" "$work/server/backup" || exit 1
[ "\$1" = reset ] && exit 0
exec "$build/src/Marovinde" --backup --profile "$work/\$1.INI" >/dev/null
EOF
chmod +x "$work/run.sh"

tree_of() { (cd "$work/server/backup" && find . -path ./.marovinde-history -prune -o -print | wc -l; find . -path './.marovinde-history*' | sort | sed -n 1,12p); }
"$work/run.sh" reset
echo "--- server tree before a versions run (entries outside the history, then the history):"
tree_of
"$work/run.sh" on
echo "--- after:"
tree_of
echo "kept: $(find "$work/server/backup/.marovinde-history" -type f | wc -l) files"

echo "--- versions on (A) against off (B):"
farm-bench -n "$runs" --timeout 3000 --vs "$work/run.sh off" -- "$work/run.sh" on
echo "--- the reset alone:"
farm-bench -n "$runs" --timeout 600 -- "$work/run.sh" reset
