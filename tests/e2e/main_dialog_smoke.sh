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

work=$(mktemp -d "${TMPDIR:-/tmp}/sabrel-e2e.XXXXXX")
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap "exit 143" TERM INT HUP

# Let the server pick a free display and tell us its number, so parallel runs never collide.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
# Settings of this run only.
export SABREL_REGISTRY_DIR=$work/registry
mkdir -p "$SABREL_REGISTRY_DIR"
if [ -n "${SABREL_E2E_STORED_LANGUAGE:-}" ]; then
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Corvane\\Velloq Settings]\n"Language"="%s"\n' \
    "$SABREL_E2E_STORED_LANGUAGE" >"$SABREL_REGISTRY_DIR/user.reg"
fi

"$sabrel" "$@" >"$work/sabrel.log" 2>&1 &
app_pid=$!

window=""
for _ in $(seq 100); do
  window=$(timeout 5 xdotool search --onlyvisible --name '^Sabrel$' 2>/dev/null | head -n1 || true)
  [ -n "$window" ] && break
  if ! kill -0 "$app_pid" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$window" ]; then
  echo "no window titled Sabrel appeared" >&2
  cat "$work/sabrel.log" >&2
  exit 1
fi

# Without a window manager nothing activates the window: give it the focus ourselves.
timeout 10 xdotool windowfocus --sync "$window"
sleep 0.5
timeout 20 import -window "$window" "$shot"
timeout 10 xdotool key --clearmodifiers Escape

status=""
for _ in $(seq 100); do
  if ! kill -0 "$app_pid" 2>/dev/null; then
    wait "$app_pid" && status=0 || status=$?
    app_pid=""
    break
  fi
  sleep 0.1
done
if [ -z "$status" ]; then
  echo "sabrel did not end after Escape" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "sabrel ended with status $status" >&2
  cat "$work/sabrel.log" >&2
  exit 1
fi
echo "window $window, screenshot $shot, exit status 0"
