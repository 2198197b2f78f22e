#!/usr/bin/env bash
# The real sabrel under a window manager, used by keyboard alone: a file whose name is not valid
# UTF-8 is handed to the program beside a look-alike whose name is the same text with U+FFFD;
# Tab to the start modes, Down to "Use timecode of current file", Enter. ffprobe must then read
# the named file's GOP time codes as one run from its first, and a drop-frame camera file's as
# one run of drop-frame labels from its first; only time code bytes may have changed, and the
# look-alike must be untouched. On the way, xprop must show a main window of fixed size that is
# transient for nothing and not modal.
#
# keyboard_keep.sh SABREL SHOTS
set -euo pipefail

sabrel=$1
shots=$2
mkdir -p "$shots"
rm -f "$shots"/*.png

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
work=$e2e_work

# Two runs of time codes in one stream: 10:00:00:00 for 24 pictures, then 20:00:00:00. Beside
# it a 29.97 drop-frame camera file of two runs, 12:34:59;10 and 01:00:00;00, which must come
# out numbered on from 12:34:59;10 with drop-frame labels across the minute.
videos=$work/home/Videos
mkdir -p "$videos"
make_clip "$work/a.m2v" 25 24 10:00:00:00
make_clip "$work/b.m2v" 25 24 20:00:00:00
named=$videos/$(printf 'caf\xe9.m2v')
lookalike=$videos/$(printf 'caf\xef\xbf\xbd.m2v')
cat "$work/a.m2v" "$work/b.m2v" >"$named"
cp "$named" "$lookalike"
cp "$named" "$work/orig.m2v"
expected=$(expected_time_codes "$work/orig.m2v" $((10 * 3600 * 25)) 25)
[ "$(probe_time_codes "$named" | tr '\n' ' ')" != "$expected" ] || fail "the stream is already continuous"
make_clip "$work/c.m2v" 30000/1001 48 '12:34:59;10'
make_clip "$work/d.m2v" 30000/1001 36 '01:00:00;00'
camera=$videos/camera.m2v
cat "$work/c.m2v" "$work/d.m2v" >"$camera"
cp "$camera" "$work/camera.orig"
expected_df=$(expected_df_time_codes "$work/camera.orig" "$(df_frame 12 34 59 10)")
[ "$(probe_time_codes "$camera" | tr '\n' ' ')" != "$expected_df" ] || fail "the camera file is already continuous"

start_display wm
export HOME=$work/home SABREL_REGISTRY_DIR=$work/registry
mkdir -p "$SABREL_REGISTRY_DIR"
export LANG=en_US.UTF-8 LC_ALL='' LC_MESSAGES=''

cd "$videos"
"$sabrel" "$(basename "$named")" camera.m2v >"$e2e_work/sabrel.log" 2>&1 &
app_pid=$!
cd - >/dev/null
wait_main_window
xdo windowactivate --sync "$main" 2>/dev/null || xdo windowfocus --sync "$main"
sleep 0.5

# A normal top-level window of fixed size: no WM_TRANSIENT_FOR, not modal, minimum = maximum.
props=$(timeout 10 xprop -id "$main")
if grep -q '^WM_TRANSIENT_FOR' <<<"$props"; then fail "the main window is transient: $props"; fi
if grep -q '_NET_WM_STATE_MODAL' <<<"$props"; then fail "the main window is modal"; fi
grep -q '_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_NORMAL' <<<"$props" ||
  fail "the main window is not a normal window"
min=$(sed -n 's/.*program specified minimum size: \(.*\)/\1/p' <<<"$props")
max=$(sed -n 's/.*program specified maximum size: \(.*\)/\1/p' <<<"$props")
[ -n "$min" ] && [ "$min" = "$max" ] || fail "the size is not fixed (minimum $min, maximum $max)"
actions=$(timeout 10 xprop -id "$(xdo getwindowpid "$main" >/dev/null; echo "$main")" _NET_WM_ALLOWED_ACTIONS || true)
if grep -q 'MAXIMIZE\|RESIZE' <<<"$actions"; then fail "the window manager offers: $actions"; fi
timeout 20 import -window "$main" "$shots/1-started.png"

# Start has the focus; Tab goes on to Cancel, the file field, Browse and the start modes.
for _ in 1 2 3 4; do xdo key --clearmodifiers Tab; done
xdo key --clearmodifiers Down
sleep 0.3
timeout 20 import -window "$main" "$shots/2-keep-chosen.png"
xdo key --clearmodifiers Return

done_ok=""
for _ in $(seq 150); do
  kill -0 "$app_pid" 2>/dev/null || fail "sabrel ended during the batch"
  if [ "$(probe_time_codes "$named" | tr '\n' ' ')" = "$expected" ] &&
    [ "$(probe_time_codes "$camera" | tr '\n' ' ')" = "$expected_df" ]; then
    done_ok=1
    break
  fi
  sleep 0.2
done
[ -n "$done_ok" ] || fail "the files were not renumbered from their own first time codes: $(probe_time_codes "$camera" | tr '\n' ' ')"
sleep 0.5
timeout 20 import -window "$main" "$shots/3-done.png"
only_time_codes_changed "$work/orig.m2v" "$named"
only_time_codes_changed "$work/camera.orig" "$camera"
cmp -s "$work/orig.m2v" "$lookalike" || fail "the look-alike file was changed"

xdo key --clearmodifiers Escape
wait_exit
echo "renumbered: $(probe_time_codes "$named" | head -n1) ..., $(probe_time_codes "$camera" | tr '\n' ' '); look-alike untouched"
