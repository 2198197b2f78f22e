#!/usr/bin/env bash
# The pictures of the README, from the real sabrel under a window manager (openbox), with
# files under ~/Videos of a user "anna" (a /home of this run's own, in a private mount
# namespace): the main dialog, the window menu opened from the program's icon, the About box
# and the time code entry dialog, in English, German and French. Run by hand, as root:
#
# readme_shots.sh SABREL OUT_DIR
set -euo pipefail
if [ "${SABREL_SHOTS_INSIDE:-}" != 1 ]; then
  exec unshare -m env SABREL_SHOTS_INSIDE=1 bash "$0" "$@"
fi
sabrel=$(realpath "$1")
out=$(realpath "$2")
mkdir -p "$out"
here=$(dirname "$(realpath "$0")")
mount --make-rprivate /
mount -t tmpfs none /home

# shellcheck source=tests/e2e/lib.sh
source "$here/lib.sh"
export HOME=/home/anna
mkdir -p "$HOME/Videos"
make_clip "$HOME/Videos/reel1.m2v" 30000/1001 48 '12:34:56;10' 352x288
make_clip "$HOME/Videos/reel2.m2v" 25 48 10:12:30:00 352x288
make_clip "$HOME/Videos/reel3.m2v" 25 48 10:27:05:12 352x288
start_display wm

framed() { # WINDOW FILE: the window with its frame
  frame_geometry "$1"
  timeout 20 import -window root -crop "${frame_w}x${frame_h}+${frame_x}+${frame_y}" +repage "$2"
}
area() { # X Y W H FILE
  timeout 20 import -window root -crop "${3}x${4}+${1}+${2}" +repage "$5"
}
other_window() {
  local w="" _
  for _ in $(seq 50); do
    w=$(xdo search --onlyvisible --pid "$app_pid" 2>/dev/null | grep -vx "$main" | tail -n1 || true)
    [ -n "$w" ] && break
    sleep 0.1
  done
  echo "$w"
}

for lang in ENG GER FRE; do
  export SABREL_REGISTRY_DIR=$e2e_work/registry-$lang
  mkdir -p "$SABREL_REGISTRY_DIR"
  printf 'REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Corvane\\Velloq Settings]\n"Language"="%s"\n' \
    "$lang" >"$SABREL_REGISTRY_DIR/user.reg"
  (cd "$HOME/Videos" && exec "$sabrel" reel1.m2v reel2.m2v reel3.m2v) >"$e2e_work/sabrel.log" 2>&1 &
  app_pid=$!
  wait_main_window
  xdo windowactivate --sync "$main" 2>/dev/null || true
  sleep 0.7
  framed "$main" "$out/main_dialog_$lang.png"

  # The window menu from the program's icon (at 210, 49, 20 x 20 of the 246 x 119 template).
  client_geometry "$main"
  xdo mousemove $((main_x + 220 * main_w / 246)) $((main_y + 59 * main_h / 119))
  xdo click 1
  sleep 0.7
  frame_geometry "$main"
  area "$frame_x" "$frame_y" $((frame_w + 320)) $((frame_h + 20)) "$out/window_menu_$lang.png"
  # The last item is the About box.
  xdo key --clearmodifiers Up Return
  about=$(other_window)
  [ -n "$about" ] || fail "the About box did not open"
  sleep 0.7
  framed "$about" "$out/about_box_$lang.png"
  xdo key --clearmodifiers Escape
  sleep 0.5

  # Start in the first mode: the entry dialog for reel1.
  xdo windowactivate --sync "$main" 2>/dev/null || true
  xdo key --clearmodifiers Return
  entry=$(other_window)
  [ -n "$entry" ] || fail "the entry dialog did not open"
  sleep 0.7
  framed "$main" "$out/timecode_dialog_$lang.png"
  xdo key --clearmodifiers Escape
  sleep 0.5
  xdo windowactivate --sync "$main" 2>/dev/null || true
  xdo key --clearmodifiers Escape
  wait_exit
done
echo "pictures in $out"
