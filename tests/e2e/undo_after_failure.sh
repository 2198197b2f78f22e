#!/usr/bin/env bash
# A rewrite that fails half-way leaves a file with some of its GOP headers rewritten: "Undo
# last conversion" must be able to give them back. The real sabrel under a window manager, used
# by keyboard alone, on a drop-frame camera file of two runs; the fault shim makes one write of
# a time code fail (the third write: the undo journal's, then one time code, then the failing
# one), as a failing card or disk would. The error box must say that a GOP header was already
# rewritten; the window menu's undo item (Shift+F10, then its mnemonic) must then give the file
# back byte for byte.
#
# undo_after_failure.sh SABREL FAULT_SHIM SHOTS
set -euo pipefail

sabrel=$1
shim=$2
shots=$3
mkdir -p "$shots"
rm -f "$shots"/*.png

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
work=$e2e_work

videos=$work/home/Videos
mkdir -p "$videos"
make_clip "$work/c.m2v" 30000/1001 48 '12:34:59;10'
make_clip "$work/d.m2v" 30000/1001 36 '01:00:00;00'
camera=$videos/camera.m2v
cat "$work/c.m2v" "$work/d.m2v" >"$camera"
cp "$camera" "$work/camera.orig"

start_display wm
export HOME=$work/home SABREL_REGISTRY_DIR=$work/registry XDG_STATE_HOME=$work/state
mkdir -p "$SABREL_REGISTRY_DIR"
export LANG=en_US.UTF-8 LC_ALL='' LC_MESSAGES=''

LD_PRELOAD=$shim SABREL_FAULT=pwrite:5:2:1 "$sabrel" "$camera" >"$e2e_work/sabrel.log" 2>&1 &
app_pid=$!
wait_main_window
xdo windowactivate --sync "$main" 2>/dev/null || xdo windowfocus --sync "$main"
sleep 0.5

# wait_box: a box of the program's (titled as the main window) besides the main one, into $box.
wait_box() {
  box=""
  local _
  for _ in $(seq 100); do
    box=$(xdo search --all --onlyvisible --pid "$app_pid" --name '^Sabrel$' 2>/dev/null |
      grep -vx "$main" | tail -n1 || true)
    [ -n "$box" ] && break
    kill -0 "$app_pid" 2>/dev/null || fail "sabrel ended"
    sleep 0.1
  done
  [ -n "$box" ] || fail "no $1 appeared"
  xdo windowactivate --sync "$box" 2>/dev/null || true
  sleep 0.5
}
# close_box: Return in the box, and the box gone.
close_box() {
  xdo key --clearmodifiers Return
  local _
  for _ in $(seq 50); do
    xdo search --all --onlyvisible --pid "$app_pid" --name '^Sabrel$' 2>/dev/null | grep -qvx "$main" ||
      return 0
    sleep 0.1
  done
  fail "the box did not close"
}

# "Use timecode of current file" and Start, by keyboard: the rewrite fails half-way.
for _ in 1 2 3 4; do xdo key --clearmodifiers Tab; done
xdo key --clearmodifiers Down Return
wait_box "error box"
timeout 20 import -window root "$shots/1-error.png"
close_box
grep -q '^sabrel: .*camera.m2v: writing a time code failed: .*; 1 GOP header already rewritten$' \
  "$e2e_work/sabrel.log" || fail "the rewrite did not fail half-way as meant"
! cmp -s "$camera" "$work/camera.orig" || fail "the failed rewrite changed nothing"

# The window menu, by keyboard; U is the undo item's mnemonic.
xdo windowactivate --sync "$main" 2>/dev/null || true
xdo key --clearmodifiers shift+F10
sleep 0.5
timeout 20 import -window root "$shots/2-menu.png"
xdo key --clearmodifiers u
wait_box "message box after the undo item"
timeout 20 import -window root "$shots/3-undone.png"
close_box
cmp -s "$camera" "$work/camera.orig" || fail "the file was not given back: $(probe_time_codes "$camera" | tr '\n' ' ')"
if grep -q 'cannot undo' "$e2e_work/sabrel.log"; then fail "the undo was refused"; fi

xdo key --clearmodifiers Escape
wait_exit
echo "a rewrite that failed half-way was taken back by the window menu's undo item"
