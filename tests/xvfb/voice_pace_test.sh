#!/usr/bin/env bash
# The robot's voice at its own pace from the start of each call: the real program under Xvfb, a
# private sound server as a desktop has it when nothing else plays (an idle null sink), and three
# calls to the simulated robot, whose voice is a sequence of 400 ms tones. The speaker's monitor is
# recorded from before each call until several seconds after the robot has the program's answer,
# and each complete run of a tone must last 300-500 ms: a run of 200 ms is the voice at twice its
# pace, with half of it thrown away.
#
# Each call has another listener on the sound server: a passive recorder at its default buffering
# (the first two calls), or, in the third, a recorder asking for 10 ms that joins 2.5 s into the
# session and changes the sink's latency under the program's stream.
#
#   voice_pace_test.sh BUILD_DIR OUT_DIR
#
# The recordings' runs and the program's log stay in OUT_DIR. Exit status 77 (skipped) when the
# private network, Xvfb, xdotool or the sound server is missing.
set -euo pipefail

BUILD=$1
OUT=$2
NEEDS="pulseaudio pactl parec"
source "$(dirname "$0")/session_lib.sh"
enter_private_network "$0" "$@"
begin_run

MIC_HZ=440
ROBOT_TONES="600 900 1200"
SECONDS_HEARD=7  # recorded after the answer (a recorder at default buffering gets its audio late)

start_display
start_sound_server
start_server dev
start_robot
export ORVALEN_STAMPED_LOG=info
start_program
sign_in ""

# Records the speaker's monitor into FILE until stopped: record_from FILE [parec switches...];
# sets REC.
record_from() {
  local file=$1
  shift
  parec -d speaker.monitor "$@" --raw --format=s16le --rate=48000 --channels=1 > "$file" &
  REC=$!
  PIDS+=($REC)
}

# Every complete run of a tone in the recording lasts 300-500 ms, and there are at least MIN of
# them: runs_at_pace FILE MIN; prints the runs' lengths.
runs_at_pace() {
  local runs
  runs=$("$BUILD/tools/tonecheck/tonecheck" --raw --runs "$1" $ROBOT_TONES) || return 1
  echo "$runs" > "$1.runs"
  echo "$runs" | awk -v min="$2" '
    $1 == "run" && $5 == "complete" { n++; lengths = lengths " " $4; if ($4 < 300 || $4 > 500) bad++ }
    END { print "complete runs (ms):" lengths; exit (bad > 0 || n < min) }'
}

for call in 1 2 3; do
  file=$WORK/call$call.raw
  [ $call -lt 3 ] && record_from "$file"
  sleep 0.5  # the recorder is connected before the call; nothing reports it
  call_robot
  if [ $call -eq 3 ]; then
    sleep 2.5
    record_from "$file" --latency-msec=10
  fi
  sleep $SECONDS_HEARD
  stop_processes 5 "$REC"
  cp "$file" "$OUT/" 2> /dev/null || true
  heard=$(runs_at_pace "$file" 6) || { cp "$file.runs" "$OUT/" || true; fail "call $call: the robot's voice is not at its own pace: $heard"; }
  cp "$file.runs" "$OUT/" || true
  note "call $call: $heard"
  hang_up
done

sign_out_and_close ""
cp "$WORK/app.log" "$OUT/app.log"
echo "passed; recordings in $OUT"
