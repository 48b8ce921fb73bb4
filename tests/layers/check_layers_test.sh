#!/usr/bin/env bash
# The layer check on a small tree of its own: it names every include against the layers (and
# none of the allowed ones) and fails; on the program's own sources it passes.
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
check=$here/../../scripts/check_layers.sh

out=$(bash "$check" "$here/src" 2>/dev/null)
status=$?
if [[ $status -ne 1 ]]; then echo "the breaches did not fail the check (exit $status)"; exit 1; fi
if ! diff <(echo "$out") "$here/expected.txt"; then echo "the check named other includes than these"; exit 1; fi
bash "$check" "$here/../../src"
