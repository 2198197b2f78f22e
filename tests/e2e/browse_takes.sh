#!/usr/bin/env bash
# Browse as a DVD or camera user meets it, with the real sabrel under a window manager: in the
# folder of the last choice lie a DVD's VTS_01_1.VOB, a recording's news.ts, a camera's
# 00001.MTS, an XDCAM clip's C0001.MXF (ffmpeg-made, each holding two runs of time codes) and a
# notes.txt. Browse is pressed
# by keyboard; the file dialog opens there with the default filter, and a screenshot of it is
# saved (it must list the four videos and not the notes). The two first files are then chosen
# by typing their names, "Use timecode of current file" and Start: ffprobe must read each file's
# time codes as one run from its first.
#
# browse_takes.sh SABREL SHOTS
set -euo pipefail

sabrel=$1
shots=$2
mkdir -p "$shots"
rm -f "$shots"/*.png

# shellcheck source=tests/e2e/lib.sh
source "$(dirname "$0")/lib.sh"
work=$e2e_work

videos=$work/home/Videos
mkdir -p "$videos"
make_clip "$work/a.m2v" 25 24 10:00:00:00
make_clip "$work/b.m2v" 25 24 20:00:00:00
cat "$work/a.m2v" "$work/b.m2v" >"$work/joined.m2v"
mux() { # FORMAT OUT
  timeout 60 ffmpeg -nostdin -hide_banner -loglevel error -y -fflags +genpts -r 25 \
    -f mpegvideo -i "$work/joined.m2v" -c copy -f "$1" "$2" || fail "ffmpeg could not make $2"
}
mux vob "$videos/VTS_01_1.VOB"
mux mpegts "$videos/news.ts"
mux mpegts "$videos/00001.MTS"
mux mxf "$videos/C0001.MXF"
echo "shopping list" >"$videos/notes.txt"
expected=$(expected_time_codes "$work/joined.m2v" $((10 * 3600 * 25)) 25)
for f in VTS_01_1.VOB news.ts; do
  [ "$(probe_time_codes "$videos/$f" | tr '\n' ' ')" != "$expected" ] || fail "$f is already continuous"
done
cp "$videos/00001.MTS" "$work/00001.MTS.orig"

start_display wm
export HOME=$work/home SABREL_REGISTRY_DIR=$work/registry
mkdir -p "$SABREL_REGISTRY_DIR"
printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Corvane\\Lumeno]\n"LastDirectory"="%s"\n' \
  "$videos" >"$SABREL_REGISTRY_DIR/user.reg"
export LANG=en_US.UTF-8 LC_ALL='' LC_MESSAGES=''

"$sabrel" >"$e2e_work/sabrel.log" 2>&1 &
app_pid=$!
wait_main_window
xdo windowactivate --sync "$main" 2>/dev/null || xdo windowfocus --sync "$main"
sleep 0.5

# Start has the focus: Tab to Cancel, the file field, Browse; Space presses it.
for _ in 1 2 3; do xdo key --clearmodifiers Tab; done
xdo key --clearmodifiers space
browse=""
for _ in $(seq 100); do
  browse=$(xdo search --onlyvisible --pid "$app_pid" 2>/dev/null | grep -vx "$main" | tail -n1 || true)
  [ -n "$browse" ] && break
  sleep 0.1
done
[ -n "$browse" ] || fail "the file dialog did not open"
xdo windowactivate --sync "$browse" 2>/dev/null || true
sleep 1
frame_geometry "$browse"
timeout 20 import -window root -crop "${frame_w}x${frame_h}+${frame_x}+${frame_y}" +repage \
  "$shots/1-browse.png"

# The name box has the focus: two names, as the dialog takes several.
xdo type --delay 20 '"VTS_01_1.VOB" "news.ts"'
xdo key --clearmodifiers Return
for _ in $(seq 50); do
  xdo search --onlyvisible --pid "$app_pid" 2>/dev/null | grep -qvx "$main" || break
  sleep 0.1
done
xdo windowactivate --sync "$main" 2>/dev/null || true
sleep 0.5
timeout 20 import -window "$main" "$shots/2-chosen.png"

# Browse has the focus again: Tab on to the start modes, Down to the file's own time code.
xdo key --clearmodifiers Tab Down Return
done_ok=""
for _ in $(seq 100); do
  kill -0 "$app_pid" 2>/dev/null || fail "sabrel ended during the batch"
  if [ "$(probe_time_codes "$videos/VTS_01_1.VOB" | tr '\n' ' ')" = "$expected" ] &&
    [ "$(probe_time_codes "$videos/news.ts" | tr '\n' ' ')" = "$expected" ]; then
    done_ok=1
    break
  fi
  sleep 0.2
done
[ -n "$done_ok" ] || fail "the chosen files were not renumbered from their own first time code"
cmp -s "$videos/00001.MTS" "$work/00001.MTS.orig" || fail "a file not chosen was changed"
sleep 0.5
timeout 20 import -window "$main" "$shots/3-done.png"
xdo key --clearmodifiers Escape
wait_exit
echo "Browse listed and took the VOB and the transport stream; both renumbered"
