#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The node runner's scripted scenario, on the programs built here, in a
# sandbox of its own that is kept only when the scenario fails.
. "$(dirname "$0")/lib.sh"

mkdir -p -- "$E2E_WORK_DIR"
SB=$(mktemp -d "$E2E_WORK_DIR/run-node.XXXXXX")
E2E_SANDBOXES+=("$SB")
bash "$E2E_SIM_DIR/run-node.sh" --scenario-only --bin "$STATIOND_BIN_DIR" --dir "$SB" ||
    fail "run-node.sh --scenario-only failed"
pass "run-node.sh --scenario-only"
