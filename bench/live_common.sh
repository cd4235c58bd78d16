# Sourced by the live benchmarks (bench/live_bench, bench/time_to_window): what they install,
# build, record and start, the same for both.
#
#   LIVE_SIZE=1920x1080   the recording's frame size (any size of the simulated camera: 640x480, ...)
#   LIVE_FRAMES=90        frames in the recording (from frame 60 on: a still scene, then a tram)
#   LIVE_OCULARO=PATH     another ocularo to play (an earlier build, to compare); default: the one built
#
# live_setup TARGET...: installs what is missing (scripts/install-deps, then Debian's xvfb,
# GStreamer's tools, base and good plugins and its X sink, and the libX11 headers for the probe;
# as root or with sudo), builds ocularo, the recorder, the probe, the bare Qt window and
# TARGET... into build-live/, makes the recording (back to back for Ocularo, one file a frame for
# GStreamer) unless it is there already, and starts a virtual X server (a 2560x1600 screen,
# stopped on exit). Sets build, work, recording, first_frame, xvfb_pid, DISPLAY and the players'
# command lines: ocularo, gstreamer and qt_window (arrays), each with its probe options
# (ocularo_at, gstreamer_at, qt_window_at).

live_size=${LIVE_SIZE:-1920x1080}
live_frames=${LIVE_FRAMES:-90}

live_install() {
  scripts/install-deps
  local packages=(xvfb libx11-dev gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
    gstreamer1.0-x)
  local missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
    echo "live: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}

# The recording of LIVE_FRAMES frames of LIVE_SIZE, made once per size and count.
live_record() {
  work="$build/live/$live_size"
  recording="$work/recording.mjpeg"
  first_frame="$work/frames/frame00000.jpg"
  if [ ! -s "$recording" ] || [ "$(cat "$work/frames.count" 2>/dev/null)" != "$live_frames" ]; then
    rm -rf "$work"
    mkdir -p "$work/frames"
    "$build/bench/ocularo_record_frames" "$live_size" 60 "$live_frames" "$recording" "$work/frames"
    echo "$live_frames" >"$work/frames.count"
  fi
}

live_start_xvfb() {
  local display=99
  while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
    display=$((display + 1))
  done
  Xvfb ":$display" -screen 0 2560x1600x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'if kill -0 "$xvfb_pid" 2>/dev/null; then kill "$xvfb_pid" 2>/dev/null || true; fi' EXIT
  export DISPLAY=":$display"
  export XDG_RUNTIME_DIR="$build/live/runtime"
  mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
  local _
  for _ in $(seq 100); do
    [ -S "/tmp/.X11-unix/X${display}" ] && return 0
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "live: Xvfb did not start" >&2; exit 1; }
    sleep 0.1
  done
  echo "live: Xvfb did not take connections" >&2
  exit 1
}

live_setup() {
  live_install
  build="$top/build-live"
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$build" --target ocularo ocularo_record_frames ocularo_live_probe ocularo_qt_window "$@" \
    -j "${LIVE_JOBS:-6}" >/dev/null
  live_record
  live_start_xvfb
  # Ocularo's window at the top left (no window manager), the picture at (5, 25) below its menu
  # bar. Only the program's own command line: it refuses Qt's options.
  ocularo=(env QT_QPA_PLATFORM=xcb "OCULARO_CAMERA=replay:$recording" "${LIVE_OCULARO:-$build/ocularo}")
  ocularo_at=(--at 5,25 --below 80)
  gstreamer=(gst-launch-1.0 -q multifilesrc "location=$work/frames/frame%05d.jpg" loop=true
    caps=image/jpeg,framerate=30/1 ! jpegdec ${LIVE_GST_IDCT:+"idct-method=$LIVE_GST_IDCT"} ! videoconvert
    ! ximagesink)
  gstreamer_at=(--at 0,0 --below 0)
  # The floor: the least a Qt Widgets program does to show the first frame (bench/qt_window.cpp).
  qt_window=("$build/bench/ocularo_qt_window" "$first_frame")
  qt_window_at=(--at 0,0 --below 0)
}

# "median (min-max)" of the figures given; live_median: the median alone.
live_spread() {
  printf '%s\n' "$@" | sort -g |
    awk '{v[NR]=$1} END {m = NR % 2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2; printf "%.1f (%.1f-%.1f)", m, v[1], v[NR]}'
}
live_median() { live_spread "$@" | cut -d' ' -f1; }

# A field of the probe's line: live_field NAME LINE.
live_field() { tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"; }
