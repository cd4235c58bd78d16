#!/bin/sh
# The uvc-vm kit guest's side of scripts/uvc-vm-check: run chrooted into the host's / (HOSTFS=1)
# with vivid loaded before the camera (so vivid is /dev/video0 and the UVC camera comes after
# it), it runs everything that needs a kernel with V4L2 in one boot:
#
#   1. vivid: v4l2-compliance -s and ocularo-check, for reference; ocularo_uvc_check --intervals
#      (the interval each start asks for, as vivid reads it back);
#   2. vivid removed and the kit's camera plugged in again, so that it is /dev/video0;
#   3. the webcam-layout feed: v4l2-ctl --all and --list-ctrls-menus, v4l2-compliance -s, then
#      ocularo_uvc_check on the camera plugged in afresh;
#   4. ocularo-check on each feed in FEEDS (one folder of WxH-NN.jpg a feed), the camera
#      plugged in afresh with that feed before each run;
#   5. ocularo-check (check-unplug) with the camera unplugged while it streams and plugged in
#      again: ocularo-check is held (SIGSTOP) from just before the unplug until the camera is
#      back, so the camera comes back under another node (the dead one is still open) and the
#      rest of the run meets it there; its descriptors before and after go to OUT/check-unplug.fds.
#   6. ocularo-check --size 1 --rate 30 with its frame log (OUT/check-frames.jsonl) and JUnit file
#      (OUT/check-frames.xml), then v4l2-ctl --stream-mmap --verbose on the same camera at the
#      same size and rate (v4l2-ctl-frames), each frame's sequence number and timestamp for both.
#
# Each tool's whole output goes to OUT/NAME.log, its exit code to OUT/NAME.rc and one line a run
# to OUT/runs ("NAME RC SECONDS NODE"); the console gets one summary line a run. The host judges
# the files (scripts/uvc-vm-check); this script judges nothing, but says when a node never came.
#
#   guest_checks.sh UVC_CHECK CHECK FEEDS OUT FORM FEED...
#     UVC_CHECK, CHECK  the built ocularo_uvc_check and ocularo-check
#     FEEDS  the folder of the feeds; FEED... their names, in the order they are run
#     OUT    a writable folder (the kit's XFER share, /run/out)
#     FORM   how ocularo-check is pointed at the camera: env (OCULARO_CAMERA=v4l2:NODE) or
#            option (--device NODE)
set -u
PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export PATH
uvc_exe=$1
check_exe=$2
feeds=$3
out=$4
form=$5
shift 5
bb=/run/bin/busybox
uvc_name='VM UVC Test Camera'
vivid_name='vivid-000-vid-cap'
t0=$(cut -d. -f1 /proc/uptime)
: >"$out/runs"

say() { echo "guest [$(($(cut -d. -f1 /proc/uptime) - t0))s]: $*"; }

# The capture node whose name starts with $1 (index 0: uvcvideo's metadata node is index 1).
node_named() {
  for d in /sys/class/video4linux/video*; do
    [ -e "$d/name" ] || continue
    case $(cat "$d/name") in "$1"*) ;; *) continue ;; esac
    [ "$(cat "$d/index" 2>/dev/null || echo 0)" = 0 ] || continue
    echo "/dev/${d##*/}"
    return 0
  done
  return 1
}

# Waits up to $2 seconds for the capture node named $1 to answer VIDIOC_QUERYCAP; prints it.
wait_node() {
  i=0
  while [ $i -lt $(($2 * 5)) ]; do
    n=$(node_named "$1") && v4l2-ctl -d "$n" --info >/dev/null 2>&1 && { echo "$n"; return 0; }
    sleep 0.2
    i=$((i + 1))
  done
  return 1
}

nodes() {
  for d in /sys/class/video4linux/video*; do
    [ -e "$d/name" ] && printf '%s (%s, index %s) ' "/dev/${d##*/}" "$(cat "$d/name")" "$(cat "$d/index")"
  done
  echo
}

# Unplugs the kit's camera and plugs it in again streaming the feed in folder $1; prints the
# camera's capture node once it answers.
replug() {
  pid=$(cat /run/gadget.pid 2>/dev/null)
  if [ -n "$pid" ] && kill "$pid" 2>/dev/null; then
    i=0
    while [ $i -lt 100 ] && { [ -d "/proc/$pid" ] || node_named "$uvc_name" >/dev/null; }; do
      sleep 0.1
      i=$((i + 1))
    done
  fi
  # (its standard output not the caller's: this runs in a command substitution)
  /run/bin/uvcgadget "$1" </dev/null >/dev/null 2>>"$out/gadget.log" &
  echo $! >/run/gadget.pid
  wait_node "$uvc_name" 60
}

# run NAME NODE SECONDS CMD...: one run, its output in OUT/NAME.log.
run() {
  name=$1 node=$2 limit=$3
  shift 3
  start=$(cut -d. -f1 /proc/uptime)
  timeout -k 10 "$limit" "$@" >"$out/$name.log" 2>&1
  rc=$?
  secs=$(($(cut -d. -f1 /proc/uptime) - start))
  echo "$rc" >"$out/$name.rc"
  echo "$name $rc $secs $node" >>"$out/runs"
  summary=$(grep -a -E '^(Total:|Total for |uvctest: )' "$out/$name.log" | tail -n 1)
  [ $rc = 124 ] && summary="timed out after $limit s${summary:+; }$summary"
  say "$name on $node: exit $rc in ${secs}s: ${summary:-no summary line}"
}

# ocularo-check NAME NODE [OPTION...]: the exerciser on NODE, as FORM says.
exerciser() {
  name=$1 node=$2
  shift 2
  if [ "$form" = option ]; then
    run "$name" "$node" 180 env -u OCULARO_CAMERA "$check_exe" --device "$node" "$@"
  else
    run "$name" "$node" 180 env OCULARO_CAMERA="v4l2:$node" "$check_exe" "$@"
  fi
}

say "kernel $(uname -r); nodes: $(nodes)"

# 1. vivid, while it is /dev/video0.
if vnode=$(wait_node "$vivid_name" 30); then
  run vivid-compliance "$vnode" 180 v4l2-compliance -d "$vnode" -s
  exerciser vivid-check "$vnode"
  run vivid-intervals "$vnode" 60 "$uvc_exe" --intervals "$vnode" 2
else
  say "no vivid node ($vivid_name); nodes: $(nodes)"
fi

# 2. vivid gone, the camera back at the lowest free node.
if lsmod 2>/dev/null | grep -q '^vivid ' || [ -d /sys/module/vivid ]; then
  $bb rmmod vivid || say "rmmod vivid failed"
fi
first=$1
if ! node=$(replug "$feeds/$first"); then
  say "the camera did not come back; nodes: $(nodes)"
  echo "uvctest: 0 passed, 1 failed"
  exit 1
fi
say "camera at $node, fed $first; nodes: $(nodes)"

# 3. The referee's view of the camera as it comes (its controls at their defaults), then the
#    program's own check of it, plugged in afresh.
v4l2-ctl -d "$node" --all >"$out/v4l2-ctl.txt" 2>&1
echo "---- v4l2-ctl --list-ctrls-menus" >>"$out/v4l2-ctl.txt"
v4l2-ctl -d "$node" --list-ctrls-menus >>"$out/v4l2-ctl.txt" 2>&1
run uvc-compliance "$node" 180 v4l2-compliance -d "$node" -s
if node=$(replug "$feeds/$first"); then
  run uvc-check "$node" 180 "$uvc_exe" "$node" "$feeds/$first"
  grep -a '^uvctest: ' "$out/uvc-check.log" | tail -n 1
else
  say "the camera did not come back for ocularo_uvc_check; nodes: $(nodes)"
fi

# 4. The exerciser on every feed, the camera plugged in afresh for each.
for feed in "$@"; do
  if ! node=$(replug "$feeds/$feed"); then
    say "the camera did not come back for $feed; nodes: $(nodes)"
    continue
  fi
  exerciser "check-$feed" "$node"
  if [ "$feed" = "$first" ]; then
    # The exerciser's own device option, at one size and rate: for reference.
    run "check-device-option" "$node" 60 env -u OCULARO_CAMERA "$check_exe" --device "$node" --size 1 --rate 30
  fi
done

# The device nodes process $1 has open, one "fd N -> /dev/videoM" a line ("(deleted)" for a
# node that is gone).
video_fds() {
  for f in /proc/"$1"/fd/*; do
    l=$(readlink "$f" 2>/dev/null) || continue
    case $l in /dev/video*) echo "fd ${f##*/} -> $l" ;; esac
  done
}

# 5. Unplugged while ocularo-check streams (its first stream, once the camera sends), plugged in
#    again while ocularo-check is held, so that it finds the dead node when it goes on.
if node=$(replug "$feeds/$first"); then
  from=$(($(wc -l <"$out/gadget.log") + 1))
  start=$(cut -d. -f1 /proc/uptime)
  env OCULARO_CAMERA="v4l2:$node" "$check_exe" --frames 60 >"$out/check-unplug.log" 2>&1 &
  pid=$!
  (sleep 180 && kill -9 "$pid") 2>/dev/null &
  watchdog=$!
  i=0
  while [ $i -lt 300 ] && ! tail -n +"$from" "$out/gadget.log" | grep -q ': stream [0-9]*: MJPEG'; do
    sleep 0.1
    i=$((i + 1))
  done
  sleep 0.3
  { echo "streaming on $node:"; video_fds "$pid"; } >"$out/check-unplug.fds"
  kill -STOP "$pid"
  back=$(replug "$feeds/$first") || back=
  kill -CONT "$pid"
  say "unplugged while ocularo-check streamed on $node; back at ${back:-no node}"
  sleep 2
  { echo "after it went on, the camera back at ${back:-no node}:"; video_fds "$pid"; } >>"$out/check-unplug.fds"
  wait "$pid"
  rc=$?
  kill "$watchdog" 2>/dev/null
  secs=$(($(cut -d. -f1 /proc/uptime) - start))
  echo "$rc" >"$out/check-unplug.rc"
  echo "check-unplug $rc $secs $node" >>"$out/runs"
  summary=$(grep -a -E '^Total:' "$out/check-unplug.log" | tail -n 1)
  say "check-unplug on $node: exit $rc in ${secs}s: ${summary:-no summary line}"
  sed 's/^/guest:   /' "$out/check-unplug.fds"
  grep -a -E '^CAM1: |: FAIL ' "$out/check-unplug.log" | sed 's/^[[:space:]]*/guest:   /'
else
  say "the camera did not come back for check-unplug; nodes: $(nodes)"
fi

# 6. Each frame as ocularo-check and as v4l2-ctl see it, on the camera plugged in afresh: one
#    stream's frame log and the checks as JUnit XML, then v4l2-ctl's own 30 frames at the same
#    size and rate (--verbose: each one's sequence number, timestamp and delta), side by side on
#    the host.
if node=$(replug "$feeds/$first"); then
  exerciser check-frames "$node" --size 1 --rate 30 --frame-log "$out/check-frames.jsonl" \
    --junit "$out/check-frames.xml" --stats
  run v4l2-ctl-frames "$node" 60 v4l2-ctl -d "$node" --set-fmt-video=width=640,height=480,pixelformat=MJPG \
    --set-parm=30 --stream-mmap --stream-count=30 --verbose
else
  say "the camera did not come back for check-frames; nodes: $(nodes)"
fi

dmesg >"$out/dmesg.txt" 2>&1
say "done"
