#!/bin/sh
# The window program on the uvc-vm kit's camera, unplugged while it streams and plugged in again:
# run in the kit's guest, chrooted into the host's / (HOSTFS=1 WRITABLE_TMP=1 XFER=DIR, not in
# CI: it takes a while under TCG), with no other V4L2 device loaded.
#
#   guest_window_unplug.sh PROGRAM FRAMEDIR OUT
#     PROGRAM   the built ocularo
#     FRAMEDIR  the frames the camera is fed when plugged in again (/run/frames)
#     OUT       a writable folder (the kit's XFER share, /run/out)
#
# The program runs on a virtual X server (Xvfb) of its own. Steps: it streams (two screenshots
# half a second apart differ); the camera is unplugged (the program stays up, the picture stays
# and stands still, the program holds no device node); the camera is plugged in again (it gets
# its number back: /dev/video0); "Start Stream" is chosen from the Camera menu with xdotool
# (Alt+C, Return), and the picture moves again. One PASS or FAIL line a step, the program's standard
# error, and the summary line the kit reads ("uvctest: N passed, M failed"). Screenshots in OUT
# (window-N-WHAT.png).
set -u
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
program=$1
frames=$2
out=$3
passed=0
failed=0
t0=$(cut -d. -f1 /proc/uptime)

say() { echo "guest [$(($(cut -d. -f1 /proc/uptime) - t0))s]: $*"; }
check() {  # check OK WHAT: one PASS or FAIL line
  if [ "$1" = 0 ]; then
    echo "PASS $2"
    passed=$((passed + 1))
  else
    echo "FAIL $2"
    failed=$((failed + 1))
  fi
}

# The capture node of the kit's camera, once it answers (up to 60 s).
camera_node() {
  i=0
  while [ $i -lt 300 ]; do
    for d in /sys/class/video4linux/video*; do
      [ -e "$d/name" ] && [ "$(cat "$d/index" 2>/dev/null)" = 0 ] || continue
      case $(cat "$d/name") in "VM UVC Test Camera"*) ;; *) continue ;; esac
      n=/dev/${d##*/}
      v4l2-ctl -d "$n" --info >/dev/null 2>&1 && { echo "$n"; return 0; }
    done
    sleep 0.2
    i=$((i + 1))
  done
  return 1
}

# Device nodes process $1 holds open ("(deleted)" for a node that is gone); empty for none.
video_fds() {
  for f in /proc/"$1"/fd/*; do
    l=$(readlink "$f" 2>/dev/null) || continue
    case $l in /dev/video*) printf '%s ' "fd ${f##*/} -> $l" ;; esac
  done
}

# A fingerprint of the screen now.
screen_sum() { xwd -root -silent | md5sum | cut -d' ' -f1; }

# shot NAME: a screenshot into OUT/window-NAME.png.
shot() { import -window root "$out/window-$1.png" 2>/dev/null; }

# Whether the picture moves: one of five fingerprints taken 0.3 s apart differs from the first
# (0), or none does (1). (The feed's frames come round every 0.2 s, and the guest decodes
# slowly: two looks alone can meet the same frame.)
moving() {
  a=$(screen_sum)
  for _ in 1 2 3 4; do
    sleep 0.3
    [ "$a" != "$(screen_sum)" ] && return 0
  done
  return 1
}

# Waits (up to $1 s) for a line of the gadget's log after line $2 saying a stream started.
wait_stream() {
  i=0
  while [ $i -lt $(($1 * 10)) ]; do
    tail -n +"$2" "$gadget_log" 2>/dev/null | grep -q ': stream [0-9]*: MJPEG' && return 0
    sleep 0.1
    i=$((i + 1))
  done
  return 1
}

gadget_log=/run/gadget.log
mkdir -p /tmp/.X11-unix /run/xdg
chmod 1777 /tmp/.X11-unix
chmod 700 /run/xdg
Xvfb :7 -screen 0 800x600x24 -nolisten tcp >"$out/window-xvfb.log" 2>&1 &
xvfb=$!
i=0
while [ $i -lt 100 ] && [ ! -e /tmp/.X11-unix/X7 ]; do
  sleep 0.1
  i=$((i + 1))
done
export DISPLAY=:7 XDG_RUNTIME_DIR=/run/xdg QT_QPA_PLATFORM=xcb

node=$(camera_node) || node=
check $([ -n "$node" ] && echo 0 || echo 1) "the camera is at ${node:-no node}"
from=$(($(wc -l <"$gadget_log") + 1))
OCULARO_CAMERA="v4l2:${node:-/dev/video0}" "$program" >"$out/window-stdout.txt" 2>"$out/window-stderr.txt" &
app=$!
wait_stream 60 "$from"
check $? "the program starts streaming"
sleep 3
moving
check $? "1. streaming: the picture moves"
shot 1-streaming
say "descriptors while streaming: $(video_fds "$app")"

kill "$(cat /run/gadget.pid)"
sleep 3
kill -0 "$app" 2>/dev/null
check $? "2. unplugged: the program is still running"
moving
check $((1 - $?)) "2. unplugged: the picture stays, standing still"
shot 2-unplugged
held=$(video_fds "$app")
check $([ -z "$held" ] && echo 0 || echo 1) "2. unplugged: the program holds no device node (${held:-none})"

from=$(($(wc -l <"$gadget_log") + 1))
/run/bin/uvcgadget "$frames" </dev/null >/dev/null 2>>"$gadget_log" &
echo $! >/run/gadget.pid
back=$(camera_node) || back=
check $([ "$back" = "${node:-/dev/video0}" ] && echo 0 || echo 1) \
  "3. plugged in again: back at its own node (${back:-no node})"
sleep 1
moving
check $((1 - $?)) "3. plugged in again: the picture still stands until a start"

window=$(xdotool search --onlyvisible --name '^Ocularo2$' 2>/dev/null | head -n 1)
xdotool windowfocus --sync "$window" 2>/dev/null
xdotool key alt+c  # the Camera menu opens with its first item, Start Stream, chosen
sleep 1
xdotool key Return
wait_stream 30 "$from"
check $? "4. Start Stream (Camera menu, by xdotool): the camera streams"
sleep 3
moving
check $? "4. Start Stream: the picture moves again"
shot 4-started
say "descriptors streaming again: $(video_fds "$app")"

kill "$app" 2>/dev/null
wait "$app" 2>/dev/null
kill "$xvfb" 2>/dev/null
echo "-- the program's standard error"
sed 's/^/  /' "$out/window-stderr.txt"
echo "uvctest: $passed passed, $failed failed"
