#!/bin/bash
# The zone-by-server table of how times hold: runs the real-server suite of backups and
# restores in three zones and prints one row per server and zone (second backup's copies,
# whether a same-size edit was sent, the restored time against the file's own or its upload's,
# the second restore's questions, the copies a backup of the restored folder makes).
# Usage: scripts/time_matrix.sh [BUILD_FOLDER]   (default: build)
set -euo pipefail
build="${1:-build}"
"$build/tests/test_sync" --gtest_filter='Matrix/TimesOnEveryServerTest.*' 2>&1 | grep '^TIMES ' | sed 's/^TIMES //' || true
