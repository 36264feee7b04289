# Shell functions shared by the tours of the real program (sourced, not run). The caller sets
# $work (a scratch folder), $here (this folder) and defines fail.

# Waits until the command succeeds (a limit against hanging forever, not a speed check).
wait_for() {
  local what=$1
  shift
  for _ in $(seq 1 600); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  fail "timed out waiting for $what"
}

# Takes a picture of window $1 into $2 and succeeds once it shows more than one flat colour.
painted() {
  import -window "$1" "$2"
  [ "$(convert "$2" -format '%[fx:standard_deviation > 0.02]' info:)" = 1 ]
}

# The visible windows named $1 (a pattern), one id a line. A search walks the window tree and
# fails with an X error when a window goes away meanwhile (the window manager's frame of a window
# just hidden or shown): such a search is tried again, so "none" is never a failed search.
search_windows() {
  local found
  for _ in $(seq 1 50); do
    if found=$(xdotool search --onlyvisible --name "$1" 2>"$work/search.err"); then
      echo "$found"
      return 0
    fi
    grep -q "X Error" "$work/search.err" || return 0  # nothing found
    sleep 0.05
  done
  fail "searching for $1: $(cat "$work/search.err")"
}
window_id() { search_windows "$1" | head -n1; }
visible_window() { local found; found=$(search_windows "$1") && [ -n "$found" ]; }
hidden_window() { local found; found=$(search_windows "$1") && [ -z "$found" ]; }

# Two tray clicks within 400 ms (both after one lookup of the item). Each is a bus call from a
# process of its own, so on a busy machine the pair can take longer, and the program rightly
# sees two single clicks that leave the window shown; the pair is then sent again.
double_click_tray() {
  local start elapsed
  for _ in $(seq 1 5); do
    start=$(date +%s%N)
    "$here/tray-click" activate 0 0 2
    elapsed=$((($(date +%s%N) - start) / 1000000))
    [ "$elapsed" -lt 400 ] && return 0
    sleep 1  # both clicks have taken effect
    hidden_window '^Sivra$' && return 0  # a double click after all
  done
  fail "could not send two tray clicks within 400 ms"
}

# Every process below $1, from the parent links under /proc.
descendants() {
  local parent=$1 child
  for child in $(ps -o pid= --ppid "$parent"); do
    echo "$child"
    descendants "$child"
  done
}
