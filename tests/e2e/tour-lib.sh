# Shell functions shared by the tours of the real program (sourced, not run). The caller sets
# $work (a scratch folder), $here (this folder) and defines fail.

# Waits until the command succeeds, trying again every 0.1 s. The limit, 90 s of the clock
# whatever the command takes (some take a picture and measure it), is against hanging forever,
# not a speed check: a tour that meets it fails saying what never came.
wait_for() {
  local what=$1 deadline=$((SECONDS + 90))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || fail "timed out waiting for $what"
    sleep 0.1
  done
}

# Removes the folder $1 at the end of a tour. Processes the kill left may still write there a
# moment longer: the removal is tried again until they are done, and a folder left after that is
# no failure.
remove_folder() {
  for _ in $(seq 1 50); do
    rm -rf "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "left behind: $1" >&2
}

# Takes a picture of window $1 into $2 and succeeds once it shows more than one flat colour.
painted() {
  import -window "$1" "$2"
  [ "$(convert "$2" -format '%[fx:standard_deviation > 0.02]' info:)" = 1 ]
}

# Takes a picture of window $1 into $2 and succeeds when it shows the dashboard's docs link: its
# colour (#fde8ec) at (150, 80), where both test dashboards put it, and where the start page has
# its plain background.
shows_dashboard() {
  import -window "$1" "$2"
  [ "$(convert "$2" -format '%[fx:abs(p{150,80}.r-0xfd/255)+abs(p{150,80}.g-0xe8/255)+abs(p{150,80}.b-0xec/255) < 0.08]' info:)" = 1 ]
}

# Takes a picture of the settings window $1 into $2 and succeeds once it shows its settings (the
# page asks the program for them first and shows its loading view meanwhile): its Show button's
# colour (#e85d75, given in decimals: fx reads 0x5d as 0) at (30, 425), inside the button in both
# languages.
shows_settings() {
  import -window "$1" "$2"
  [ "$(convert "$2" -format '%[fx:abs(p{30,425}.r-232/255)+abs(p{30,425}.g-93/255)+abs(p{30,425}.b-117/255) < 0.08]' info:)" = 1 ]
}

# Takes a picture of window $1 into $2 and succeeds once the start page is drawn whole, its
# mascot included, which the page loads after its first paint: over a thousand pixels of the
# brand colour (#e85d75) in the 200x200 square above the middle, where the mascot stands on the
# card (about 2,400; the dashboard has a few dozen there).
start_page_drawn() {
  import -window "$1" "$2"
  [ "$(convert "$2" -gravity center -crop 200x200+0-55 +repage -fuzz 12% -fill black -opaque '#e85d75' \
    -fill white +opaque black -format '%[fx:round((1-mean)*w*h)]' info:)" -gt 1000 ]
}

# Drags with the pointer from ($2, $3) by ($4, $5), as a hand does: pressed, moved halfway,
# moved to the end, let go; window $1 is the one the drag moves or resizes. The window manager
# takes the drag over once the program has asked it to, a moment after the press, and only then
# do moves count: the first move is made again, a pixel apart each time, until window $1 follows.
drag() {
  local window=$1 x=$2 y=$3 dx=$4 dy=$5 before i
  before=$(xdotool getwindowgeometry "$window")
  xdotool mousemove --sync "$x" "$y" mousedown 1
  for i in $(seq 1 100); do
    xdotool mousemove --sync $((x + dx / 2 + i % 2)) $((y + dy / 2))
    [ "$(xdotool getwindowgeometry "$window")" != "$before" ] && break
    [ "$i" -lt 100 ] || { xdotool mouseup 1; fail "window $window did not follow a drag from $x,$y"; }
    sleep 0.05
  done
  xdotool mousemove --sync $((x + dx)) $((y + dy)) mouseup 1
  wait_for "the window manager to end the drag from $x,$y" input_free
}

# Whether no program holds the pointer or the keyboard, as the window manager does while it
# moves or resizes a window (and keys then go to it): grabs of our own succeed, let go at once.
input_free() {
  python3 -c '
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XGrabPointer.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint, ctypes.c_int,
                           ctypes.c_int, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
for name in ("XUngrabPointer", "XUngrabKeyboard"):
    getattr(x, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
display = x.XOpenDisplay(None)
if not display:
    sys.exit(2)
root = x.XDefaultRootWindow(display)
# GrabModeAsync is 1, CurrentTime 0; GrabSuccess is 0.
pointer = x.XGrabPointer(display, root, 0, 0, 1, 1, 0, 0, 0)
keyboard = x.XGrabKeyboard(display, root, 0, 1, 1, 0)
x.XUngrabPointer(display, 0)
x.XUngrabKeyboard(display, 0)
x.XCloseDisplay(display)
sys.exit(0 if pointer == 0 and keyboard == 0 else 1)
'
}

# Whether the window manager names a window called $1 (a pattern) as the active one: a key it
# acts on (Alt+F4) goes to the active window, and an activation asked for may still be on its way.
active_window() {
  local id
  id=$(xdotool getactivewindow 2>/dev/null) || return 1
  xdotool getwindowname "$id" 2>/dev/null | grep -q "$1"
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
    sleep 1  # nothing to wait for but the double-click time, after which both clicks have acted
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

# How far the start page's progress bar in picture $1 is filled, in per cent of the bar: the
# row with the longest run of the bar's colours (brand and brand-soft), then the share of brand
# colour in it (its rounded ends are drawn blended, so they are not counted from one end).
# Prints nothing without a bar.
bar_fill() {
  local middle="$work/bar-middle.png"
  convert "$1" -gravity center -crop 640x480+0+0 +repage "$middle"
  convert "$middle" -depth 8 rgb:- | python3 -c '
import sys
width = int(sys.argv[1])
raw = sys.stdin.buffer.read()
near = lambda p, c: sum(abs(a - b) for a, b in zip(p, c)) < 20
brand, soft = (0xe8, 0x5d, 0x75), (0xfd, 0xe8, 0xec)
best = None
for y in range(len(raw) // (3 * width)):
    row = [tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
    xs = [x for x, p in enumerate(row) if near(p, brand) or near(p, soft)]
    if len(xs) > 200 and (best is None or len(xs) > len(best[1])):
        best = (row, xs)
if best:
    row, xs = best
    fill = sum(1 for x in xs if near(row[x], brand))
    print(round(100 * fill / (xs[-1] - xs[0] + 1)))
' "$(identify -format %w "$middle")"
}

# Pictures window $1 into $2-N.png while the folder $3 exists (the package unpacking), and fails
# unless the progress bar is fuller in a later picture than in an earlier one.
watch_unpacking() {
  local window=$1 staging=$2 prefix=$3 n=0 fill fills=""
  wait_for "the package to start unpacking" test -d "$staging"
  while [ -d "$staging" ] && [ "$n" -lt 20 ]; do
    n=$((n + 1))
    import -window "$window" "$prefix-$n.png" 2>/dev/null || break
    sleep 0.2  # the pictures are spread over the unpacking
  done
  for i in $(seq 1 "$n"); do
    fill=$(bar_fill "$prefix-$i.png")
    fills="$fills ${fill:-none}"
  done
  echo "program-tour: unpacking pictured $n times, bar filled (per cent):$fills ($prefix-*.png)"
  python3 -c '
import sys
fills = [int(f) for f in sys.argv[1:] if f != "none"]
sys.exit(0 if any(later > earlier for i, earlier in enumerate(fills) for later in fills[i + 1:]) else 1)
' $fills || fail "the progress bar did not move while the package unpacked:$fills"
}
