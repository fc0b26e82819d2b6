#!/usr/bin/env bash
# The whole road with the real program, driven by synthetic input under Xvfb, against the
# development server, the simulated robot and a private sound server: sign in, the robot list, a
# call that rings and is accepted, the session with the robot's cameras and the operator's own,
# driving with the keys and the on-screen panel (the robot logs each command, its reports are
# drawn on the status line), the robot's reports (the explore view's drive cursor and a click that
# drives the robot to a floor point, the hand camera opened and closed from the side bar, a stop at
# an obstacle with its sound), voice both ways (the robot's tones at the operator's speaker, the
# operator's microphone tone in the robot's recording), hang-up, sign-out and close.
#
#   acceptance_test.sh BUILD_DIR OUT_DIR plain|fault
#
# "fault" runs the same road through a network fault in mid-session: the central server is killed
# and started again on its port while the robot's link loses 10 % of its media packets for ten
# seconds; the session must survive (or end with the program's own status texts), the program
# must sign in again by itself, and a second call must work.
#
# The pictures are checked by their pixels on both of the program's present paths, each forced
# once (ORVALEN_PRESENT): the plain road through SDL's accelerated renderer (on a machine without a
# GPU, OpenGL on a software rasteriser), the fault road through the plain software renderer.
#
# A screenshot of each step stays in OUT_DIR. Exit status 77 (skipped) when the private network,
# Xvfb, xdotool or the sound server is missing.
set -euo pipefail

BUILD=$1
OUT=$2
RUN=${3:-plain}
NEEDS="pulseaudio pactl parec"
source "$(dirname "$0")/../xvfb/session_lib.sh"
source "$(dirname "$0")/../xvfb/robot_reports_lib.sh"
enter_private_network "$0" "$@"
begin_run

MIC_HZ=440                 # the operator's microphone: a sine source
ROBOT_TONES="600 900 1200" # the robot's voice: a repeating sequence of tones

start_display
start_sound_server
start_server dev
LOSS=()
[ "$RUN" = fault ] && LOSS=(--media-loss 10:10)
prepare_robot_reports
start_robot --record "$WORK/robot-heard.wav" "${LOSS[@]}" "${ROBOT_REPORTS[@]}"
PRESENT=software
[ "$RUN" = plain ] && PRESENT=gpu
# The program's log (app.log) at info level says which path it took.
export ORVALEN_PRESENT=$PRESENT ORVALEN_STAMPED_LOG=info
start_program
present_forced() { grep -q "Present path: $PRESENT (forced by ORVALEN_PRESENT)" "$WORK/app.log"; }
wait_for "the program presents on the $PRESENT path" 20 present_forced
note "present path: $(sed -n 's/.*Present path: //p' "$WORK/app.log" | head -n 1)"

# The session's checks, after a call: the pictures in their places, the robot's voice at the
# speaker, driving by key and by panel answered by the robot's reports. STEP numbers the shots.
check_session() {
  local step=$1 sent heard
  wait_for "the data channel opens" 20 more_lines robot "^data-open" "$OPEN_BEFORE"
  wait_for "the robot's cameras show" 20 robot_cameras_shown
  drive_panel_shown || fail "no drive panel in the scene"
  wait_for "the operator's camera shows" 10 local_camera_shown
  shot "$OUT/$step-session.png"

  record_speaker 3 "$WORK/speaker.raw"
  heard=$(tones_heard 4 --raw "$WORK/speaker.raw" $ROBOT_TONES) ||
    fail "the robot's tones are not heard at the operator's speaker: $heard"
  note "at the speaker: $heard"

  # The Up key: the robot gets "ahead" and its trace report shows as the status text.
  sent=$(count_lines robot '^data .*"drive"')
  # What the status line shows before (nothing, or the data channel's state), so that the
  # report's own text is told from it.
  local before_text
  before_text=$(status_pixels)
  press Up
  wait_for "the Up key reaches the robot" 10 more_lines robot '^data .*"action" : "ahead"' "$AHEAD"
  AHEAD=$(count_lines robot '^data .*"action" : "ahead"')
  wait_for "the robot's ahead report is drawn" 10 status_differs "$before_text"
  local ahead_text
  ahead_text=$(status_pixels)
  shot "$OUT/$step-drive-key.png"
  # The panel's left button: another report, another text.
  click_at "$MAIN" $((W - 126)) $((H - 24))
  wait_for "the panel's left button reaches the robot" 10 more_lines robot '^data .*"action" : "left"' "$LEFT"
  LEFT=$(count_lines robot '^data .*"action" : "left"')
  wait_for "the robot's left report is drawn" 10 status_differs "$ahead_text"
  shot "$OUT/$step-drive-panel.png"
  # The panel's stop button: the robot stops; its plain stop report clears the line soon after.
  click_at "$MAIN" $((W - 76)) $((H - 24))
  wait_for "the panel's stop button reaches the robot" 10 more_lines robot '^data .*"action" : "stop"' "$STOP"
  STOP=$(count_lines robot '^data .*"action" : "stop"')
  wait_for "the status line clears after the stop" 10 status_clear
  [ "$(count_lines robot '^data .*"drive"')" -eq $((sent + 3)) ] || fail "the robot got drive commands it was not sent"
}
AHEAD=0 LEFT=0 STOP=0

# 1. Sign in; 2. the robot list.
sign_in "$OUT/1-login.png"
sleep 1  # the list is drawn on the next frame; nothing reports it
shot "$OUT/2-list.png"

# 3. A call that rings at the robot and is accepted; the session.
OPEN_BEFORE=$(count_lines robot "^data-open")
call_robot
check_session 3

if [ "$RUN" = plain ]; then
  # 4. The robot's reports: the explore view drives, the hand camera, an obstacle.
  check_explore_drive 4
  check_hand_camera 4
  check_obstacle 4
fi

if [ "$RUN" = fault ]; then
  # 4. The robot's link loses 10 % of its media for ten seconds: the session holds its pictures,
  # its voice and its drive.
  kill -USR1 "$ROBOT"
  wait_for "the media loss begins" 5 has_line robot "media-loss-start"
  record_speaker 2 "$WORK/speaker-lossy.raw"
  heard=$(tones_heard 2 --raw "$WORK/speaker-lossy.raw" $ROBOT_TONES) ||
    fail "the robot's tones are lost in the lossy link: $heard"
  note "at the speaker, lossy link: $heard"
  wait_for "the robot's cameras show on the lossy link" 10 robot_cameras_shown
  press Up
  wait_for "driving works on the lossy link" 10 more_lines robot '^data .*"action" : "ahead"' "$AHEAD"
  AHEAD=$(count_lines robot '^data .*"action" : "ahead"')
  shot "$OUT/4-lossy-link.png"

  # 5. Still in the loss, the central server dies. Without the server's relay a session ends at
  # both ends; the program says so with its own text, then comes back on the server's return.
  stop_processes 10 "$SERVER"
  if wait_for_quietly 20 visible "$LOGIN"; then
    wait_for "the program's text for the lost link" 10 login_tip_shown
    note "the session ended with the server: the login window tells why"
  else
    drive_panel_shown || fail "neither the session nor the login window shows"
    note "the session survived the server"
  fi
  shot "$OUT/5-server-gone.png"
  start_server dev2 "$PORT"
  SERVERLOG=dev2
  wait_for "the program signs in again" 30 has_line dev2 "login pilot1 12"
  wait_for "the robot signs in again" 30 has_line dev2 "login robot1 5"
  wait_for "the media loss ends" 20 has_line robot "media-loss-end"
  if visible "$MAIN" && drive_panel_shown; then
    hang_up  # a session that lived on ends here, for the second call
  fi
  wait_for "the robot list shows again" 20 visible "$MAIN"
  sleep 1  # the list is drawn on the next frame; nothing reports it
  shot "$OUT/5-list-again.png"

  # 6. A second call over the server that came back.
  OPEN_BEFORE=$(count_lines robot "^data-open")
  call_robot
  check_session 6
fi

# 7. Hang up (Esc in a session): the robot's recording holds the operator's microphone tone. The
# robot writes it as its session ends, before it says so; "voice-heard" tells how much it heard
# and when the first of it came (the monotonic clock, as the program's log is stamped).
rm -f "$WORK/robot-heard.wav"
ENDED=$(count_lines robot "^session-ended")
hang_up
wait_for "the robot ends its session" 10 more_lines robot "^session-ended" "$ENDED"
has_bytes "$WORK/robot-heard.wav" 96000 ||
  fail "the robot heard under 1 s of the operator: $(grep "^voice-heard" "$WORK/robot.log" | tail -n 1)"
heard=$(tones_heard 10 "$WORK/robot-heard.wav" $MIC_HZ) ||
  fail "the operator's microphone is not heard by the robot: $heard"
note "at the robot: $heard"
sleep 1
shot "$OUT/7-hangup.png"

# 8. Sign out (Esc on the list) and close.
sign_out_and_close "$OUT/8-signout.png"
echo "passed; screenshots in $OUT"
