#!/usr/bin/env bash
# The native remote controller against the real lab panel under Wine: the
# panel (OrviQ72ACPL.exe) starts with its server active, and `orviremote soak`
# sends it COUNT datagrams of every kind; every answer must come, the panel
# must answer "orvi" correctly afterwards, and its memory must stay steady.
# Runs in the Wine session and private network of scripts/test (CTest passes
# them on), with a lab of its own.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/env.sh"
source "$REPO/scripts/lib/panel.sh"
source "$REPO/scripts/lib/remote.sh"

[ -n "${ORVI_PRIVATE_NETWORK:-}" ] || die "run through scripts/test: the panel's server must run in the private network"
work=$(mktemp -d)
trap 'panel_stop >/dev/null 2>&1 || true; panel_switches_clear; rm -rf "$work"' EXIT
export ORVI_LAB_DIR="$(winepath -w "$work" 2>/dev/null)"
lab() { /usr/lib/wine/wine64 "$BUILD/lab-x64/tools/orvilab.exe" "$@"; }
lab reset >/dev/null
lab plug >/dev/null
remote_panel_start
remote_soak "${1:-5000}"
