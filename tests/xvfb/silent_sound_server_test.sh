#!/usr/bin/env bash
# The real program under Xvfb with a sound server that stops answering (stopped with SIGSTOP, as a
# hung or suspended server is): a call must still bring the robot's cameras about as soon as with
# a live server, the window's thread must never sit in a wait for the server (its longest hold is
# measured with the window manager's ping, answered by the thread that reads the window's
# events), and the log says once that there is no sound. A first call with the server answering
# gives the times to compare with, and the speaker's volume the call leaves (the ring's 75 %, read
# back as the volume bar's step 7 and set again as 70 %); once the server answers again, the
# calls it missed reach it in their order and leave the same.
#
#   silent_sound_server_test.sh BUILD_DIR OUT_DIR
#
# Exit status 77 (skipped) when the private network, Xvfb, xdotool, pulseaudio or pactl is missing.
set -euo pipefail

BUILD=$1
OUT=$2
NEEDS="pulseaudio pactl parec"
MIC_HZ=440
NO_SOUND_LINE="No sound: the sound server does not answer"
source "$(dirname "$0")/session_lib.sh"
enter_private_network "$0" "$@"
begin_run
start_display
start_server dev
start_robot
start_sound_server
export ORVALEN_STAMPED_LOG=info
start_program
sign_in "$OUT/1-login.png"
sleep 1  # the list is drawn on the next frame; nothing reports it

now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Starts the ping of the main window in the background, into WORK/ping-STEP.
start_ping() {
  "$BUILD/tools/xshot/xshot" --ping "$MAIN" > "$WORK/ping-$1" 2> "$WORK/ping-$1.err" &
  PING=$!
  PIDS+=($PING)
}
# Stops it; HELD_MS: the longest time the window's thread took to answer.
stop_ping() {
  local sent answered
  kill -TERM "$PING"
  wait "$PING" || fail "the window ping failed: $(cat "$WORK/ping-$1.err")"
  read -r HELD_MS sent answered < "$WORK/ping-$1"
  [ "$answered" -gt 0 ] || fail "the window answered none of $sent pings"
}
# One call timed from the click to the robot's cameras, with the window pinged meanwhile; sets
# CAMERAS_MS and HELD_MS.
timed_call() {
  local step=$1 start o
  # The pointer leaves the robot's plate, so that coming back shows its call button again.
  read -r -a o <<< "$(origin "$MAIN")"
  xdotool mousemove $((o[0] + 600)) $((o[1] + 600))
  sleep 0.3
  start_ping "$step"
  start=$(now_ms)
  call_robot_with_one_click
  wait_for "the robot's cameras show ($step)" 60 robot_cameras_shown
  CAMERAS_MS=$(($(now_ms) - start))
  stop_ping "$step"
  shot "$OUT/$step-session.png"
  note "$step: the robot's cameras $CAMERAS_MS ms after the click; the window held at most $HELD_MS ms"
}
speaker_volume() { timeout 5 pactl get-sink-volume speaker | grep -o '[0-9]*%' | head -n 1; }
speaker_at() { [ "$(speaker_volume)" = "$1" ]; }
mic_muted() { timeout 5 pactl get-source-mute mic | grep -q "$1"; }

# 1. The server answers: the reference call, and what it leaves on the server.
timed_call 2-live
live_cameras=$CAMERAS_MS live_held=$HELD_MS
wait_for "the speaker is left at 70 %" 10 speaker_at 70%
mic_muted no || fail "the call muted the microphone"
[ "$(count_lines app "$NO_SOUND_LINE")" -eq 0 ] || fail "'$NO_SOUND_LINE' with a live server"
hang_up
# Something else on the desktop turns the speaker down between the calls.
timeout 5 pactl set-sink-volume speaker 30%

# 2. The server stops answering: no hold of the window, the cameras as soon, one log line.
kill -STOP "$PULSE_PID"
timed_call 3-silent
# A wait for the server is 2 s; the scene's own building may take what it takes on a slow run.
bound=$((live_held > 1000 ? live_held + 1000 : 2000))
[ "$HELD_MS" -lt "$bound" ] ||
  fail "the window's thread was held $HELD_MS ms with a silent sound server ($live_held ms with a live one)"
[ "$CAMERAS_MS" -lt $((live_cameras + 4000 * ${ORVALEN_HANG_GUARD_STRETCH:-1})) ] ||
  fail "the cameras took $CAMERAS_MS ms with a silent sound server ($live_cameras ms with a live one)"
# The voice's own start gives up after its bound; the line comes once, whatever else fails.
wait_for "the log says there is no sound" 30 more_lines app "$NO_SOUND_LINE" 0
drive_panel_shown || fail "no drive panel in the silent session"

# 3. The server answers again: what was asked of it meanwhile arrives, in order.
kill -CONT "$PULSE_PID"
wait_for "the speaker ends at 70 % again" 30 speaker_at 70%
mic_muted no || fail "the silent call muted the microphone"
[ "$(count_lines app "$NO_SOUND_LINE")" -eq 1 ] || fail "'$NO_SOUND_LINE' logged more than once"
hang_up
sign_out_and_close "$OUT/4-signout.png"
cp "$WORK/app.log" "$OUT/app.log"; echo "passed: cameras $live_cameras ms live, $CAMERAS_MS ms silent; window held $live_held / $HELD_MS ms"
