#!/usr/bin/env bash
# The real sabrel on a virtual X server: its window, titled "Sabrel", comes up, a screenshot
# is saved, Escape closes it, and the program exits with status 0.
#
# main_dialog_smoke.sh SABREL SHOT [FILE...]
#   SABREL  the program
#   SHOT    where to save the screenshot (PNG)
#   FILE    names handed to the program, as a file manager's "Open with" does
# The environment picks the language: the locale (LANG), or SABREL_E2E_STORED_LANGUAGE (ENG, GER,
# FRE), which is stored as the user's choice in this run's settings before the program starts.
set -euo pipefail

sabrel=$1
shot=$2
shift 2

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
work=$e2e_work
start_display

# Settings of this run only.
export SABREL_REGISTRY_DIR=$work/registry
mkdir -p "$SABREL_REGISTRY_DIR"
if [ -n "${SABREL_E2E_STORED_LANGUAGE:-}" ]; then
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Corvane\\Velloq Settings]\n"Language"="%s"\n' \
    "$SABREL_E2E_STORED_LANGUAGE" >"$SABREL_REGISTRY_DIR/user.reg"
fi

"$sabrel" "$@" >"$work/sabrel.log" 2>&1 &
app_pid=$!
wait_main_window
window=$main

# Without a window manager nothing activates the window: give it the focus ourselves.
timeout 10 xdotool windowfocus --sync "$window"
sleep 0.5
timeout 20 import -window "$window" "$shot"
timeout 10 xdotool key --clearmodifiers Escape

wait_exit
echo "window $window, screenshot $shot, exit status 0"
