#!/usr/bin/env bash
# End-to-end test of the real window under Xvfb: paste beacon text through the X clipboard as a user would,
# check from a screenshot that channel 5's value box turned pale yellow, click "S" and check the snapshot (no
# caret in it) and the converter's arguments (a stand-in converter on PATH), switch the chart to another
# channel and compare it with a fresh drawing, then leave through File > Exit.
# Usage: paste_e2e.sh QUALT1_BINARY BEACON_TEXT_FILE OUTPUT_DIR
set -euo pipefail
program=$1
beacon=$2
out=$3
mkdir -p "$out"

# Outside CI a missing tool skips the test; in CI the set-up must have installed it.
for tool in Xvfb xdotool xclip import convert compare; do
  if ! command -v "$tool" >/dev/null; then
    [[ "${CI:-}" == true ]] && { echo "FAIL: $tool is missing: the set-up did not install it"; exit 1; }
    echo "SKIP: $tool is missing"
    exit 77
  fi
done

display=":$((100 + RANDOM % 400))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
app=""
clip=""
cleanup() {
  [[ -n "$app" ]] && kill "$app" 2>/dev/null || true
  [[ -n "$clip" ]] && kill "$clip" 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

# The user's conf.ini sends snapshots to a folder with a blank in its name; a stand-in converter records
# its arguments.
export XDG_CONFIG_HOME="$out/config" XDG_DATA_HOME="$out/data" XDG_STATE_HOME="$out/state"
shots="$out/snap shots"
rm -rf "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$shots" "$out/bin"
mkdir -p "$XDG_CONFIG_HOME/qualt1" "$shots" "$out/bin"
printf 'IMAGE_PATH = %s/\r\n' "$shots" > "$XDG_CONFIG_HOME/qualt1/conf.ini"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/arguments.txt"\n' "$out" > "$out/bin/nconvert"
chmod +x "$out/bin/nconvert"
rm -f "$out/arguments.txt"
export PATH="$out/bin:$PATH"

"$program" &
app=$!
window=$(timeout 20 xdotool search --sync --name "QUALT-1 CW Telemetry Decoder")
window=${window%%$'\n'*}
sleep 1
eval "$(xdotool getwindowgeometry --shell "$window")"  # X, Y, WIDTH, HEIGHT
echo "window at $X,$Y size ${WIDTH}x$HEIGHT"
menu=$((HEIGHT - 636))   # the client area is 636 high, below the menu bar

yellow() {  # count of pale yellow (255, 255, 192) pixels in the window; the mask goes to $out/$1-mask.png
  import -window root "$out/$1.png"
  convert "$out/$1.png" -crop "${WIDTH}x${HEIGHT}+$X+$Y" +repage "$out/$1-window.png"
  convert "$out/$1-window.png" -fill black +opaque "rgb(255,255,192)" -fill white -opaque "rgb(255,255,192)" \
    "$out/$1-mask.png"
  convert "$out/$1-mask.png" -format "%[fx:round(mean*w*h)]" info:
}

before=$(yellow before)
[[ "$before" -eq 0 ]] || { echo "FAIL: $before yellow pixels before the paste"; exit 1; }

# CR LF line ends, as text copied on Windows arrives.
sed 's/$/\r/' "$beacon" | xclip -selection clipboard -i &
clip=$!
sleep 0.5
xdotool mousemove $((X + 300)) $((Y + menu + 40)) click 1
sleep 0.3
xdotool key --window "$window" ctrl+v
sleep 1.5

after=$(yellow after)
box=$(convert "$out/after-mask.png" -trim -format "%wx%h+%X+%Y" info:)
echo "yellow pixels: $after, box $box"
[[ "$after" -ge 500 ]] || { echo "FAIL: channel 5's value box is not highlighted"; exit 1; }
read -r w h x y < <(echo "$box" | tr 'x+' '  ')
# Text1(5) is 49 x 19 at (352, 120) of the client area (panel at 8, 96; box at 344, 24).
(( w >= 40 && w <= 49 && h >= 14 && h <= 19 && x >= 352 && x <= 356 && y >= 120 + menu && y <= 124 + menu )) ||
  { echo "FAIL: the highlighted box is at $box, not where Text1(5) is"; exit 1; }

# The snapshot: the client area as a dated BMP file, and the converter started on it.
xdotool mousemove $((X + 24)) $((Y + menu + 616)) click 1
bmp="$shots/qualt1_$(date +%d%m%Y).bmp"
for _ in $(seq 50); do [[ -s "$out/arguments.txt" ]] && break; sleep 0.1; done
[[ -f "$bmp" ]] || { echo "FAIL: no snapshot at $bmp"; exit 1; }
size=$(identify -format "%wx%h" "$bmp")
[[ "$size" == "662x636" ]] || { echo "FAIL: the snapshot is $size"; exit 1; }
expected=$(printf '%s\n' -out png -transpcolor 240 240 240 -colors 256 -quiet -crop 1 95 659 510 -D "$bmp")
[[ "$(cat "$out/arguments.txt")" == "$expected" ]] || { echo "FAIL: converter arguments:"; cat "$out/arguments.txt"; exit 1; }
echo "snapshot $size at $bmp, converter called with the file as one argument"

# No caret in the snapshot: hiding "S" must not leave the focus, and its caret, in the empty status line.
carets=$(convert "$bmp" -crop 6x16+48+609 +repage -unique-colors -format "%w" info:)
[[ "$carets" -eq 1 ]] || { echo "FAIL: the snapshot shows a caret in the status line ($carets colours)"; exit 1; }

# Another channel's chart leaves nothing of the last one's markers on the screen: the chart as drawn after
# the switch equals the chart drawn afresh (the window unmapped and mapped again).
xdotool mousemove $((X + 31)) $((Y + menu + 160)) click 1  # Ch A "Bus Voltage"
sleep 1
chart() {
  import -window root "$out/$1.png"
  convert "$out/$1.png" -crop "633x273+$((X + 16))+$((Y + menu + 320))" +repage "$out/$1-chart.png"
}
chart switched
xdotool windowunmap --sync "$window"
xdotool windowmap --sync "$window"
sleep 1
chart redrawn
difference=$(compare -metric AE "$out/switched-chart.png" "$out/redrawn-chart.png" "$out/chart-difference.png" 2>&1 || true)
echo "chart pixels that differ from a fresh drawing: $difference"
[[ "$difference" -eq 0 ]] || { echo "FAIL: the chart keeps fragments of the last chart"; exit 1; }

# File > Exit ends the program.
xdotool mousemove $((X + 20)) $((Y + menu / 2)) click 1
sleep 0.5
xdotool key --window "$window" Up Return 2>/dev/null || true  # Up from the top picks the last item, Exit
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$app" 2>/dev/null; then echo "FAIL: File > Exit did not end the program"; exit 1; fi
wait "$app" || true
app=""
echo "PASS"
