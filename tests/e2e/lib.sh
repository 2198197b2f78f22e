# Shared pieces of the end-to-end scripts: a virtual X server of the script's own (optionally
# with a window manager), waiting for windows, test streams made with ffmpeg and what ffprobe
# reads from them. Sourced; every wait is bounded.

e2e_work=$(mktemp -d "${TMPDIR:-/tmp}/sabrel-e2e.XXXXXX")
e2e_pids=()
app_pid=""

e2e_cleanup() {
  if [ -n "$app_pid" ]; then kill "$app_pid" 2>/dev/null || true; fi
  local i
  for ((i = ${#e2e_pids[@]} - 1; i >= 0; i--)); do
    kill "${e2e_pids[$i]}" 2>/dev/null || true
    wait "${e2e_pids[$i]}" 2>/dev/null || true
  done
  rm -rf "$e2e_work"
}
trap e2e_cleanup EXIT
trap "exit 143" TERM INT HUP

fail() {
  echo "FAIL: $*" >&2
  if [ -f "$e2e_work/sabrel.log" ]; then cat "$e2e_work/sabrel.log" >&2; fi
  exit 1
}

xdo() { timeout 10 xdotool "$@"; }

# start_display [wm]: an Xvfb of our own on a free display, ready for clients; with "wm", openbox
# manages its windows, as a desktop's window manager would. -noreset: by default the server
# starts over when its last client leaves, and a client that connects meanwhile (the program,
# right after the readiness check's xdpyinfo has gone) is refused.
# The waits below give up after 30 s: a loaded machine (the whole suite in parallel) can take
# more than ten seconds to start a server, a window manager or the program's first window.
start_display() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$e2e_work/display" \
    2>"$e2e_work/xvfb.log" &
  e2e_pids+=($!)
  local _
  for _ in $(seq 300); do
    [ -s "$e2e_work/display" ] && break
    sleep 0.1
  done
  [ -s "$e2e_work/display" ] || fail "Xvfb did not start: $(cat "$e2e_work/xvfb.log")"
  DISPLAY=":$(head -n1 "$e2e_work/display")"
  export DISPLAY
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM
  # The number is written before the server takes connections on every machine: wait for one.
  local ready=""
  for _ in $(seq 300); do
    if timeout 5 xdpyinfo >/dev/null 2>&1; then
      ready=1
      break
    fi
    sleep 0.1
  done
  [ -n "$ready" ] || fail "the X server on $DISPLAY took no connection"
  if [ "${1:-}" = wm ]; then
    openbox --sm-disable >"$e2e_work/openbox.log" 2>&1 &
    e2e_pids+=($!)
    ready=""
    for _ in $(seq 300); do
      if timeout 5 xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then
        ready=1
        break
      fi
      sleep 0.1
    done
    [ -n "$ready" ] || fail "openbox did not start: $(cat "$e2e_work/openbox.log")"
  fi
}

# wait_main_window: the visible window titled "Sabrel" of app_pid, into $main.
wait_main_window() {
  main=""
  local _
  for _ in $(seq 300); do
    main=$(xdo search --onlyvisible --name '^Sabrel$' 2>/dev/null | head -n1 || true)
    [ -n "$main" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$main" ] || fail "no window titled Sabrel appeared"
}

# wait_exit: app_pid has ended with status 0.
wait_exit() {
  local status="" _
  for _ in $(seq 300); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      wait "$app_pid" && status=0 || status=$?
      app_pid=""
      break
    fi
    sleep 0.1
  done
  [ -n "$status" ] || fail "sabrel did not end"
  [ "$status" -eq 0 ] || fail "sabrel ended with status $status"
}

# make_clip FILE RATE FRAMES START: an MPEG-2 elementary stream with GOPs of 12 pictures.
make_clip() {
  timeout 120 ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc=size=${5:-96x64}:rate=$2" -frames:v "$3" \
    -c:v mpeg2video -g 12 -bf 2 -timecode "$4" -f mpeg2video "$1" || fail "ffmpeg could not make $1"
}

# Offsets of the GOP start codes, and the picture start codes counted before each of them:
# worked out from the bytes here, not asked of the program under test.
gop_offsets() { LC_ALL=C grep -obUaP '\x00\x00\x01\xb8' "$1" | cut -d: -f1; }
pictures_before_gops() {
  LC_ALL=C grep -obUaP '\x00\x00\x01[\x00\xb8]' "$1" |
    LC_ALL=C awk -F: '{ if (index($2, "\xb8")) print n + 0; else n++ }'
}
time_code() { # frame nominal-rate
  local f=$1 r=$2
  printf '%02d:%02d:%02d:%02d' $((f / (3600 * r))) $((f / (60 * r) % 60)) $((f / r % 60)) $((f % r))
}
probe_time_codes() {
  timeout 60 ffprobe -v error -show_entries frame_side_data=timecode -of csv=p=0 "$1" |
    tr -d ',\r' | grep -v '^$' || true
}
# expected_time_codes ORIGINAL START-FRAME NOMINAL-RATE: the GOP time codes of a rewrite.
expected_time_codes() {
  local out="" g
  for g in $(pictures_before_gops "$1"); do out+="$(time_code $(($2 + g)) "$3") "; done
  echo "$out"
}
# Drop-frame labels at 29.97 pictures a second, as a drop-frame counter shows them: picture
# numbers 00 and 01 left out at every minute start but each tenth.
df_frame() { # HH MM SS FF: the picture that the label HH:MM:SS;FF stands for
  local minutes=$((10#$1 * 60 + 10#$2))
  echo $(((minutes * 60 + 10#$3) * 30 + 10#$4 - 2 * (minutes - minutes / 10)))
}
df_time_code() { # frame
  local f=$1 d m
  d=$((f / 17982)) m=$((f % 17982))
  f=$((f + 18 * d + 2 * ((m - 2) / 1798)))
  printf '%02d:%02d:%02d;%02d' $((f / 108000)) $((f / 1800 % 60)) $((f / 30 % 60)) $((f % 30))
}
# expected_df_time_codes ORIGINAL START-FRAME: the drop-frame GOP time codes of a file numbered
# on from its first GOP header, which gets START-FRAME.
expected_df_time_codes() {
  local out="" g first=""
  for g in $(pictures_before_gops "$1"); do
    [ -n "$first" ] || first=$g
    out+="$(df_time_code $(($2 + g - first))) "
  done
  echo "$out"
}
# only_time_codes_changed ORIGINAL FILE: same length, and no byte outside the GOP time codes
# differs.
only_time_codes_changed() {
  [ "$(stat -c %s "$2")" = "$(stat -c %s "$1")" ] || fail "$2: length changed"
  local -A allowed=()
  local o k pos
  for o in $(gop_offsets "$1"); do
    for k in 4 5 6 7; do allowed[$((o + k))]=1; done
  done
  # cmp counts bytes from 1.
  while read -r pos _; do
    [ -n "${allowed[$((pos - 1))]:-}" ] || fail "$2: byte $((pos - 1)) changed"
  done < <(cmp -l "$1" "$2" || true)
}

# client_geometry WINDOW: main_x, main_y, main_w, main_h of the window's client area on the
# screen (under a window manager xdotool's figures can be off by the frame).
client_geometry() {
  local info
  info=$(timeout 10 xwininfo -id "$1")
  main_x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
  main_y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
  main_w=$(sed -n 's/.*Width: *//p' <<<"$info")
  main_h=$(sed -n 's/.*Height: *//p' <<<"$info")
}
# frame_geometry WINDOW: frame_x, frame_y, frame_w, frame_h of the window with its frame.
frame_geometry() {
  local info
  info=$(timeout 10 xwininfo -frame -id "$1")
  local ex
  client_geometry "$1"
  ex=$(timeout 10 xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
  IFS=, read -r fl fr ft fb <<<"${ex:-0,0,0,0}"
  frame_x=$((main_x - fl)) frame_y=$((main_y - ft))
  frame_w=$((main_w + fl + fr)) frame_h=$((main_h + ft + fb))
}
