#!/usr/bin/env bash
# A long pass must leave the dialog drawn: a window covers the dialog while the pass runs and
# goes away again, and the dialog's area (all but the progress bar and the counter below it)
# must then look as it did before, not keep the other window's pixels. A close asked for during
# the pass waits until the pass has finished the file, then ends the program. The pass is held
# half way through its walk (slow_io.so holds the reads of the walk's threads there) until the
# test lets it go, so that no load of the machine can end it before the test is done with it.
#
# repaint_during_pass.sh SABREL SLOW_IO SHOTS
set -euo pipefail

sabrel=$1
slow_io=$2
shots=$3
mkdir -p "$shots"
rm -f "$shots"/*.png

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
work=$e2e_work

videos=$work/home/Videos
mkdir -p "$videos"
# Some 24 MB at a high bit rate (few pictures for ffprobe to decode): a file that large is
# walked on several threads, which the hold needs.
for part in a:10 b:20; do
  timeout 120 ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
    -i "testsrc=size=720x576:rate=25" -frames:v 60 -c:v mpeg2video -g 12 -bf 2 \
    -b:v 40M -minrate 40M -maxrate 40M -bufsize 2M -timecode "${part#*:}:00:00:00" \
    -f mpeg2video "$work/${part%:*}.m2v" || fail "ffmpeg could not make ${part%:*}.m2v"
done
clip=$videos/reel1.m2v
cat "$work/a.m2v" "$work/b.m2v" >"$clip"
cp "$clip" "$work/orig.m2v"
expected=$(expected_time_codes "$work/orig.m2v" $((10 * 3600 * 25)) 25)

start_display wm
export HOME=$work/home SABREL_REGISTRY_DIR=$work/registry
mkdir -p "$SABREL_REGISTRY_DIR"
export LANG=en_US.UTF-8 LC_ALL='' LC_MESSAGES=''

SABREL_THREADS=2 LD_PRELOAD=$slow_io SLOW_IO_SUFFIX=/reel1.m2v \
  SLOW_IO_HOLD_AT=$(($(stat -c %s "$clip") / 2)) SLOW_IO_READY=$work/held \
  SLOW_IO_RELEASE=$work/release "$sabrel" "$clip" >"$e2e_work/sabrel.log" 2>&1 &
app_pid=$!
wait_main_window
xdo windowactivate --sync "$main" 2>/dev/null || xdo windowfocus --sync "$main"
sleep 0.5
client_geometry "$main"
# The part of the dialog above the progress bar (which lies at y 99 of the template's 119).
top_h=$((96 * main_h / 119))
shot() { timeout 20 import -window root -crop "${main_w}x${top_h}+${main_x}+${main_y}" +repage "$1"; }
# pixels_differ A B: how many pixels of the two shots differ.
pixels_differ() {
  local differ
  differ=$(compare -metric AE "$1" "$2" null: 2>&1 || true)
  echo "${differ%% *}"
}

# "Use timecode of current file" and Start, by keyboard.
for _ in 1 2 3 4; do xdo key --clearmodifiers Tab; done
xdo key --clearmodifiers Down Return
for _ in $(seq 600); do
  [ -e "$work/held" ] && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
[ -e "$work/held" ] || fail "the pass was not held half way (was it walked on one thread?)"
# The dialog as the pass shows it, once two shots in a row agree (a loaded machine may paint the
# pass's first state late).
shot "$shots/1-during-pass.png"
for _ in $(seq 30); do
  sleep 0.2
  shot "$shots/1-again.png"
  [ "$(pixels_differ "$shots/1-during-pass.png" "$shots/1-again.png")" -eq 0 ] && break
  mv "$shots/1-again.png" "$shots/1-during-pass.png"
done
rm -f "$shots/1-again.png"

# A window of another program over the dialog, then gone again.
convert -size "${main_w}x${main_h}" xc:red "$work/cover.png"
display -title cover -geometry "+${main_x}+${main_y}" "$work/cover.png" &
cover_pid=$!
e2e_pids+=("$cover_pid")
cover=""
for _ in $(seq 100); do
  cover=$(xdo search --onlyvisible --name '^cover$' 2>/dev/null | head -n1 || true)
  [ -n "$cover" ] && break
  sleep 0.1
done
[ -n "$cover" ] || fail "the covering window did not appear"
xdo windowmove "$cover" "$main_x" "$main_y" 2>/dev/null || true
covered=0
for _ in $(seq 25); do
  sleep 0.2
  shot "$shots/2-covered.png"
  covered=$(pixels_differ "$shots/1-during-pass.png" "$shots/2-covered.png")
  [ "$covered" -gt 1000 ] && break
done
[ "$covered" -gt 1000 ] || fail "the covering window did not cover the dialog ($covered)"
xdo windowunmap --sync "$cover" 2>/dev/null || true
kill -9 "$cover_pid" 2>/dev/null || true
wait "$cover_pid" 2>/dev/null || true
# None of the cover's pixels may be left in the dialog's place. The pass is held all the while,
# so a dialog that is not drawn again during a pass keeps them however long this waits.
left=""
for _ in $(seq 25); do
  sleep 0.2
  shot "$shots/3-uncovered.png"
  left=$(convert "$shots/3-uncovered.png" -fill black +opaque red -fill white -opaque red \
    -format '%[fx:round(mean*w*h)]' info:)
  [ "$left" -eq 0 ] && break
done
[ "$left" -eq 0 ] || fail "the uncovered dialog was not drawn again: $left pixels of the cover left"
# Still held: the walk has not ended, so nothing is written yet.
cmp -s "$work/orig.m2v" "$clip" || fail "the file was written while the pass was held"
# The dialog then looks exactly as before, its focus frame included, once the window manager has
# given it back the focus that the cover took (on a loaded machine that takes a while).
differ=""
for _ in $(seq 30); do
  shot "$shots/4-active-again.png"
  differ=$(pixels_differ "$shots/1-during-pass.png" "$shots/4-active-again.png")
  [ "$differ" -eq 0 ] && break
  sleep 0.2
done
[ "$differ" -eq 0 ] || fail "the uncovered dialog was not drawn as before: $differ pixels differ"

# Closing now waits for the pass: the program is still there while the pass is held, and once
# it is let go the file is finished first, then the program ends.
xdo windowactivate --sync "$main" 2>/dev/null || true
xdo key --clearmodifiers alt+F4
sleep 1
kill -0 "$app_pid" 2>/dev/null || fail "the program ended during the pass"
touch "$work/release"
for _ in $(seq 300); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
[ "$(probe_time_codes "$clip" | tr '\n' ' ')" = "$expected" ] ||
  fail "the file was not finished (the close did not wait for the pass)"
only_time_codes_changed "$work/orig.m2v" "$clip"
wait_exit
echo "dialog drawn again during the pass; the close waited for it"
