#!/usr/bin/env bash
# The robot's voice starts with the call's pictures: the real program under Xvfb, a private sound
# server whose null sink suspends when idle (as the server's default configuration has it on a
# machine without a sound card), and three calls to the simulated robot. An idle sink mixes up to
# 2 s ahead, and one that plays nowhere used to make the voice's stream wait all of that out: the
# first sound came 2 s after the robot's answer, after the pictures. Each call's first sound at the
# speaker (tools/voicestart) must come no later than the robot's camera shows in the window, and the
# jitter buffer must have skipped nothing the robot said: its playout started before the voice came.
#
# The first two calls start with the sink suspended; in the third a recorder at the server's default
# buffering keeps it running through the call, as a desktop's level meter would.
#
#   voice_start_test.sh BUILD_DIR OUT_DIR
#
# The program's log stays in OUT_DIR. Exit status 77 (skipped) when the private network, Xvfb,
# xdotool or the sound server is missing.
set -euo pipefail

BUILD=$1
OUT=$2
NEEDS="pulseaudio pactl parec"
source "$(dirname "$0")/session_lib.sh"
enter_private_network "$0" "$@"
begin_run

MIC_HZ=440
start_display
start_sound_server suspends
start_server dev
start_stamped_robot
export ORVALEN_STAMPED_LOG=info
start_program
sign_in ""

speaker_suspended() { [ "$(pactl list short sinks | awk '$2 == "speaker" { print $NF }')" = SUSPENDED ]; }
for call in 1 2 3; do
  if [ $call -lt 3 ]; then
    wait_for "the speaker suspends before call $call" 20 speaker_suspended
  else
    parec -d speaker.monitor --raw > /dev/null &
    PIDS+=($!)
    wait_for "the recorder keeps the speaker running" 20 eval '! speaker_suspended'
  fi
  call_robot_timing_voice
  note "call $call: from the robot's answer: stream ${VOICE_STREAM_MS:-never} ms," \
    "first sound ${VOICE_SOUND_MS:-none} ms, pictures ${PICTURES_MS:-not seen} ms"
  [ -n "$VOICE_SOUND_MS" ] || fail "call $call: the robot's voice was never heard"
  [ -n "$PICTURES_MS" ] || fail "call $call: the robot's camera never showed"
  [ "$VOICE_SOUND_MS" -le "$PICTURES_MS" ] ||
    fail "call $call: the voice started ${VOICE_SOUND_MS} ms after the robot's answer, after the pictures (${PICTURES_MS} ms)"
  hang_up
done

sign_out_and_close ""
cp "$WORK/app.log" "$OUT/app.log"
# Each call's voice, as the program's voice engine reports it when the call ends.
ends=$(grep -c "voice engine: the voice of" "$WORK/app.log" || true)
[ "$ends" -eq 3 ] || fail "the program reported the end of $ends calls' voice, not 3"
if grep "voice engine: the voice of" "$WORK/app.log" | grep -v "jitter buffer skipped 0 frames"; then
  fail "the jitter buffer skipped what the robot said at a call's start"
fi
echo "passed"
