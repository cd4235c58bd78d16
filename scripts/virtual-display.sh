# Sourced by scripts that show windows without a display (scripts/run).
# start_virtual_display FOLDER: starts an X server of its own (Xvfb chooses a free display, so
# runs at the same time never share one) and waits until it takes connections; sets
# virtual_display_pid, DISPLAY, and XDG_RUNTIME_DIR (a private folder in FOLDER).
start_virtual_display() {
  local folder=$1
  Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$folder/display" >/dev/null 2>&1 &
  virtual_display_pid=$!
  local _
  for _ in $(seq 200); do
    [ -s "$folder/display" ] && break
    kill -0 "$virtual_display_pid" 2>/dev/null || { echo "Xvfb did not start" >&2; return 1; }
    sleep 0.05
  done
  [ -s "$folder/display" ] || { echo "Xvfb did not start within 10 s" >&2; return 1; }
  export DISPLAY=":$(head -n 1 "$folder/display")"
  mkdir -m 700 "$folder/runtime"
  export XDG_RUNTIME_DIR="$folder/runtime"
}
