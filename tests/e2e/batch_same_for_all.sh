#!/usr/bin/env bash
# The whole batch as a user runs it, with the real sabrel on a virtual X server: three files
# handed to the program (as a file manager's "Open with" or a drop does), "Use same timecode for
# all files" clicked, Start, 01:00:00:00 typed into the entry dialog and confirmed. Afterwards
# ffprobe must read every GOP time code as that start plus the pictures before it (at each
# file's own rate), and nothing but time code bytes may have changed. A screenshot of every
# step is saved.
#
# batch_same_for_all.sh SABREL SHOTS
#   SABREL  the program
#   SHOTS   folder for the screenshots (created)
set -euo pipefail

sabrel=$1
shots=$2
mkdir -p "$shots"
rm -f "$shots"/*.png

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
work=$e2e_work

# --- the files: two at 25 pictures a second, one at 30000/1001, each with its own time code
clips=$work/Videos
mkdir -p "$clips"
names=(scene1.mp2 scene2.mp2 scene3.mp2)
rates=(25 25 30000/1001)
nominal=(25 25 30)
starts=(10:00:00:00 11:00:00:00 00:10:00:00)
for i in 0 1 2; do
  make_clip "$clips/${names[$i]}" "${rates[$i]}" 36 "${starts[$i]}"
  cp "$clips/${names[$i]}" "$work/${names[$i]}.orig"
done

# --- a display of our own
start_display
export SABREL_REGISTRY_DIR=$work/registry
mkdir -p "$SABREL_REGISTRY_DIR"
export LANG=en_US.UTF-8 LC_ALL='' LC_MESSAGES=''

shot() { # name: the main dialog's part of the screen, so dialogs over it show too
  timeout 20 import -window root -crop "${main_w}x${main_h}+${main_x}+${main_y}" "$shots/$1.png"
}
visible_windows() { xdo search --onlyvisible --pid "$app_pid" 2>/dev/null || true; }

"$sabrel" "$clips/${names[0]}" "$clips/${names[1]}" "$clips/${names[2]}" >"$work/sabrel.log" 2>&1 &
app_pid=$!

wait_main_window
eval "$(xdo getwindowgeometry --shell "$main")"
main_x=$X main_y=$Y main_w=$WIDTH main_h=$HEIGHT
# Without a window manager nothing activates the window: give it the focus ourselves.
xdo windowfocus --sync "$main"
sleep 0.5
shot 1-files-listed

# A point of the main dialog given in dialog units (the template is 246 x 119 of them).
click_at() {
  xdo mousemove --window "$main" $(($1 * main_w / 246)) $(($2 * main_h / 119))
  xdo click 1
}
# The circle of "Use same timecode for all files" (its button lies at 16, 71, 170 x 10).
click_at 21 76
sleep 0.3
shot 2-same-for-all-chosen
# Start (60, 99, 50 x 14).
click_at 85 106

entry=""
for _ in $(seq 100); do
  entry=$(visible_windows | grep -vx "$main" | head -n1 || true)
  [ -n "$entry" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$entry" ] || fail "the time code entry dialog did not open"
xdo windowfocus --sync "$entry"
sleep 0.3
shot 3-entry-dialog
# The new hours field has the focus; each field is cleared and typed, Tab goes on to the next
# and after the pictures to OK.
for value in 01 00 00 00; do
  xdo key --clearmodifiers End BackSpace BackSpace
  xdo type --delay 30 "$value"
  xdo key Tab
done
sleep 0.3
shot 4-entry-typed
xdo key space

# Asked once: the entry dialog closes and no other one opens while the three files are done.
last=$clips/${names[2]}
expected_last=$(expected_time_codes "$work/${names[2]}.orig" 90000 "${nominal[2]}")
done_ok=""
for _ in $(seq 150); do
  kill -0 "$app_pid" 2>/dev/null || fail "sabrel ended during the batch"
  others=$(visible_windows | grep -vx "$main" || true)
  if [ -n "$others" ] && [ "$others" != "$entry" ]; then
    sleep 0.3
    shot 5-unexpected-dialog
    fail "another dialog opened during the batch"
  fi
  if [ -z "$others" ] && [ "$(probe_time_codes "$last" | tr '\n' ' ')" = "$expected_last" ]; then
    done_ok=1
    break
  fi
  sleep 0.2
done
[ -n "$done_ok" ] || fail "the third file was not rewritten from 01:00:00:00 (frame 90000)"
sleep 0.5
shot 5-batch-done

# --- every file: the time codes ffprobe reads, the length, and no byte outside them changed
for i in 0 1 2; do
  file=$clips/${names[$i]}
  orig=$work/${names[$i]}.orig
  expected=$(expected_time_codes "$orig" 90000 "${nominal[$i]}")
  got=$(probe_time_codes "$file" | tr '\n' ' ')
  [ "$got" = "$expected" ] || fail "${names[$i]}: ffprobe reads [$got], expected [$expected]"
  only_time_codes_changed "$orig" "$file"
  echo "${names[$i]}: $got"
done
# 01:00:00:00 at 25 pictures a second is frame 90000, which the 30000/1001 file starts from.
[ "$(probe_time_codes "$last" | head -n1)" = "00:50:00:00" ] || fail "the third file's first GOP"

xdo windowfocus --sync "$main"
xdo key --clearmodifiers Escape
wait_exit
echo "screenshots in $shots"
