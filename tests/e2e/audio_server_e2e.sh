#!/usr/bin/env bash
# The sound-card path against a real audio server: starts PulseAudio for the test alone (its own socket and
# state in a temporary folder, a null sink, nothing of the user's session touched) and Xvfb, then runs the
# window test that plays the beacon into the sink with paplay, captures the sink's monitor in the Listen window
# through Qt Multimedia, and checks the frame and its UTC time against the batch decoder fed the same audio over
# UDP. Qt lists no monitor source among the inputs, so the monitor is remapped into an input of its own, as a
# loopback cable would be.
# Usage: audio_server_e2e.sh LISTEN_TESTS_BINARY
set -euo pipefail
tests=$1

# Outside CI a missing tool skips the test; in CI the set-up must have installed it.
for tool in pulseaudio pactl paplay parec Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    [[ "${CI:-}" == true ]] && { echo "FAIL: $tool is missing: the set-up did not install it"; exit 1; }
    echo "SKIP: $tool is missing"
    exit 77
  fi
done

work=$(mktemp -d)
server=""
xvfb=""
cleanup() {
  [[ -n "$server" ]] && kill "$server" 2>/dev/null || true
  [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# PulseAudio's own state and the clients' settings stay in the folder.
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime" PULSE_RUNTIME_PATH="$work/pulse"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" "$PULSE_RUNTIME_PATH"
chmod 700 "$XDG_RUNTIME_DIR"
export PULSE_SERVER="unix:$work/pulse/native"
sink=qualt1_test
# Module loading stays allowed: the test adds an output while the window runs.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --load="module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1" \
  --load="module-null-sink sink_name=$sink rate=48000 channels=1" \
  --load="module-remap-source source_name=$sink.input master=$sink.monitor" >"$work/pulseaudio.log" 2>&1 &
server=$!
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
if ! pactl list short sources | grep -q "^[0-9]*[[:space:]]$sink.input[[:space:]]"; then
  echo "FAIL: PulseAudio did not start with the null sink"
  cat "$work/pulseaudio.log"
  exit 1
fi

display=":$((100 + RANDOM % 400))"
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 50); do xdotool getmouselocation >/dev/null 2>&1 && break; sleep 0.1; done

unset QT_QPA_PLATFORM
export QT_QPA_PLATFORM=xcb QUALT1_TEST_AUDIO_SINK=$sink
# Under LeakSanitizer, libdbus's own leak (through PulseAudio's client library) is not reported.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/audio_server_lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
"$tests" soundCardCapture monitorSourceCapture
