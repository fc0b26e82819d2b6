#!/usr/bin/env bash
# The real program under Xvfb, with its private sound server killed and started again in a
# session, as a desktop's server is after a crash or an update: the program
# connects to the new server, gives it the microphone's mute the operator chose (and says so once
# in its log), and its microphone button, clicked in its middle, mutes and unmutes the new server's
# microphone. The robot's recording of the next call is silent while the button shows the
# microphone muted, and holds the microphone's tone once it is unmuted.
#
#   sound_server_restart_test.sh BUILD_DIR OUT_DIR [SCREEN [openbox]]
#
# SCREEN is the display's WIDTHxHEIGHT (1920x1080); "openbox" runs the program under that window
# manager, which the toolkit does not yet place right for clicks in the session's side bar. Exit
# status 77 (skipped) when the private network, Xvfb, xdotool, pulseaudio, pactl or (asked for)
# openbox is missing.
set -euo pipefail

BUILD=$1
OUT=$2
SCREEN=${3:-1920x1080}
WM=${4:-}
NEEDS="pulseaudio pactl${WM:+ openbox xprop}"
MIC_HZ=440
BACK_LINE="The sound server is back"
source "$(dirname "$0")/session_lib.sh"
enter_private_network "$0" "$@"
begin_run
start_display
[ -n "$WM" ] && start_window_manager
start_server dev
start_robot --record "$WORK/heard.wav"
start_sound_server
export ORVALEN_STAMPED_LOG=info
start_program
sign_in "$OUT/1-login.png"
sleep 1  # the list is drawn on the next frame; nothing reports it

mic_muted() { timeout 5 pactl get-source-mute mic | grep -q "Mute: $1"; }
# The side bar's microphone button, its middle: the fourth slot of the column at the right edge.
click_mic_button() { click_at "$MAIN" $((W - 26)) $((25 + 4 + 3 * 48 + 24)); }
# A call from the list, until the robot's cameras show.
call() {
  local o
  read -r -a o <<< "$(origin "$MAIN")"
  xdotool mousemove $((o[0] + 600)) $((o[1] + 600))
  sleep 0.3
  call_robot_with_one_click
  wait_for "the robot's cameras show" 60 robot_cameras_shown
}
# Hangs up and waits for the robot's recording of the session (written before it says what it
# heard); copies it to WORK/NAME.wav.
hang_up_and_keep() {
  local before
  before=$(count_lines robot "^voice-heard")
  hang_up
  wait_for "the robot says what it heard" 20 more_lines robot "^voice-heard" "$before"
  cp "$WORK/heard.wav" "$WORK/$1.wav"
}
# tonecheck's count of the 50 ms blocks of a recording that hold the microphone's tone.
tone_blocks() { "$BUILD/tools/tonecheck/tonecheck" "$1" $MIC_HZ | sed -n "s/^$MIC_HZ //p"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# 1. A session with the microphone live; the operator mutes it with the button.
call
read -r W H <<< "$(size_of "$MAIN")"
mic_muted no || fail "the session started with the microphone muted"
click_mic_button
wait_for "the microphone is muted" 10 mic_muted yes
shot "$OUT/2-muted.png"

# 2. The sound server is killed and a new one started: its microphone starts live, and the program
# mutes it as the operator left it, saying so once.
kill -KILL "$PULSE_PID"
wait_for "the sound server ends" 10 not kill -0 "$PULSE_PID"
rm -f "$WORK/pulse/rt/pid"
start_sound_server
wait_for "the program is back on the new sound server" 30 more_lines app "$BACK_LINE" 0
wait_for "the new server's microphone is muted" 10 mic_muted yes
hang_up

# 3. The next call (the voice opens on the new server) starts with the microphone muted; the
# robot hears nothing of it until the button unmutes it, and then the microphone's tone: what it
# heard of the tone is no longer than the time the microphone was live.
call
mic_muted yes || fail "the next session unmuted the microphone"
sleep 4  # muted, from the session's start
live_from=$(now_ms)
click_mic_button
wait_for "the new server's microphone is live again" 10 mic_muted no
shot "$OUT/3-unmuted.png"
sleep 4  # live
hang_up_and_keep second
live_ms=$(($(now_ms) - live_from))
heard_live=$(tone_blocks "$WORK/second.wav")
cp "$WORK/second.wav" "$OUT/" || true
[ "$heard_live" -ge 20 ] || fail "the robot heard $heard_live blocks of the microphone once unmuted"
[ $((heard_live * 50)) -le $((live_ms + 500)) ] ||
  fail "the robot heard $((heard_live * 50)) ms of the microphone, live for $live_ms ms only"
[ "$(count_lines app "$BACK_LINE")" -eq 1 ] || fail "'$BACK_LINE' logged more than once"
sign_out_and_close "$OUT/4-signout.png"
cp "$WORK/app.log" "$OUT/app.log"
echo "passed: the robot heard $heard_live tone blocks of the next call, live for $live_ms ms of it"
