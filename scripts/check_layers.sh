#!/usr/bin/env bash
# Fails when a source file includes across the layers:
#   platform/  includes nothing from another folder of the program;
#   ftp/       nothing above platform/;
#   ui/        nothing from app/;
#   the engine and the run without a window (all but ui/ and app/) nothing from ui/ or app/,
#              and no Qt header;
#   sync/ and transfer/ reach control/ only through control/BackupDlg.h, the dialog class
#              whose methods they define.
# Usage: scripts/check_layers.sh [SRC_DIR]   (default: the repository's src/)
# Run by ctest (Layers.IncludesFollowTheLayers), so the CI run covers it.
set -euo pipefail
export LC_ALL=C

src=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/src}
[[ -d "$src" ]] || { echo "check_layers: no folder $src" >&2; exit 2; }

# Why an include of `included` from a file in `folder` breaks a layer; empty when it does not.
breach() {
  local folder=$1 included=$2
  local target=${included%%/*}
  [[ "$included" == */* ]] || return 0  # a header beside the file
  [[ "$target" == "$folder" ]] && return 0
  if [[ "$folder" != ui && "$folder" != app && ("$target" == ui || "$target" == app) ]]; then
    echo "only ui/ and app/ include the window"
    return 0
  fi
  case "$folder" in
    platform) echo "platform/ includes nothing from another folder" ;;
    ftp) [[ "$target" == platform ]] || echo "ftp/ includes nothing above platform/" ;;
    ui) [[ "$target" == app ]] && echo "ui/ includes nothing from app/" ;;
    sync | transfer)
      [[ "$target" == control && "$included" != control/BackupDlg.h ]] &&
        echo "$folder/ reaches control/ only through control/BackupDlg.h" ;;
  esac
  return 0
}

failures=0
while IFS= read -r -d '' file; do
  relative=${file#"$src"/}
  folder=${relative%%/*}
  while IFS=: read -r line included; do
    reason=$(breach "$folder" "$included")
    if [[ -n "$reason" ]]; then
      echo "$relative:$line: includes \"$included\": $reason"
      failures=$((failures + 1))
    fi
  done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
           sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1:\2/')
  if [[ "$folder" != ui && "$folder" != app ]]; then
    while IFS=: read -r line included; do
      echo "$relative:$line: includes <$included>: only ui/ and app/ include Qt"
      failures=$((failures + 1))
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$file" |
             sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*<([^>]+)>.*/\1:\2/')
  fi
done < <(find "$src" -mindepth 2 -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

if ((failures > 0)); then
  echo "check_layers: $failures include(s) against the layers" >&2
  exit 1
fi
echo "check_layers: the includes follow the layers"
