# Steps of the robot's reports in the real program, for the runs under Xvfb: the explore camera's
# calibration (the grid, the drive cursor over the explore video, a click that drives the robot to
# the floor point), the hand camera opened from the side bar and closed again, and a stop at an
# obstacle with its sound. Source after session_lib.sh; start the robot with "${ROBOT_REPORTS[@]}"
# after prepare_robot_reports.

# The robot announces its hand camera and its explore calibration when the data channel opens and
# takes commands on a pipe (robot_control).
prepare_robot_reports() {
  mkfifo "$WORK/robot.ctl"
  ROBOT_REPORTS=(--hand-camera --explore-calibration --control "$WORK/robot.ctl")
}
# A command for the robot's session, acknowledged in its log.
robot_control() {
  local before
  before=$(count_lines robot "^control $1\$")
  echo "$1" > "$WORK/robot.ctl"
  wait_for "the robot takes \"$1\"" 10 more_lines robot "^control $1\$" "$before"
}

# Where the scene puts things, in the main window's own coordinates ("X Y W H" or "X Y"). Kept
# apart so that a change of the layout changes one line here.
main_video_width() { echo $((4 * (H - 25) / 3)); }
# The explore video: 320 by 240, centred under the 4:3 main video, at the window's bottom.
explore_video_rect() { echo $(($(main_video_width) / 2 - 160)) $((H - 240)) 320 240; }
# The hand camera's picture while it is open: where the main video is otherwise.
hand_video_rect() { echo 0 25 "$(main_video_width)" $((H - 25)); }
# The side bar's hand button: the column's slot after the full-screen, local, explore,
# microphone and speaker buttons and, when the PC's sound control works, the voice-locate button.
# Which of the two it is shows in where the hang-up button (red) sits: half a slot below the last.
hand_toggle_point() {
  local slot=5
  [ "$(count_colour "$MAIN" $((W - 42)) $((25 + 4 + 7 * 48 + 40)) 32 16 E5484D 60)" -gt 40 ] && slot=6
  echo $((W - 26)) $((25 + 4 + slot * 48 + 24))
}

# The pointer's cursor ("W H XHOT YHOT SUM") at a point of the main window; the pointer is moved
# off and back so that the program hears a motion there.
cursor_at() {
  local o
  read -r -a o <<< "$(origin "$MAIN")"
  xdotool mousemove $((o[0] + $1 + 1)) $((o[1] + $2 + 1)) sleep 0.1 mousemove $((o[0] + $1)) $((o[1] + $2)) sleep 0.1
  "$BUILD/tools/xshot/xshot" --cursor
}
cursor_differs_at() { [ "$(cursor_at "$1" "$2")" != "$3" ]; }

# Pixels of the hand camera's checkerboard (its bright and its dark squares, tinted green) in a
# rectangle of the main window: both kinds must show in numbers.
hand_pattern_shown() {
  local r bright dark
  read -r -a r <<< "$(hand_video_rect)"
  bright=$(count_colour "$MAIN" "${r[0]}" "${r[1]}" "${r[2]}" "${r[3]}" 79D4B6 40)
  dark=$(count_colour "$MAIN" "${r[0]}" "${r[1]}" "${r[2]}" "${r[3]}" 005436 40)
  [ "$bright" -gt 5000 ] && [ "$dark" -gt 5000 ]
}

# The robot's drive report of a move by angle: "ACTION ANGLE DISTANCE" of the last one in its log.
last_move() {
  grep -E '^data .*"action" : "move(left|right)"' "$WORK/robot.log" | tail -n 1 |
    sed -E 's/.*"action" : "([a-z]+)".*"angle" : ([0-9-]+).*"distance" : ([0-9-]+).*/\1 \2 \3/'
}

# The explore view: the drive cursor over the video once the calibration is loaded, and a click on
# a floor point that drives the robot there (turn, then distance); the robot's stop report ends
# the drive lock, so a second click drives again. STEP numbers the screenshots.
check_explore_drive() {
  local step=$1 e cx cy plain moves move done
  read -r -a e <<< "$(explore_video_rect)"
  cx=$((e[0] + e[2] / 2))
  cy=$((e[1] + e[3] / 2))
  plain=$(cursor_at $(($(main_video_width) / 2)) 300)
  wait_for "the drive cursor over the explore video" 10 cursor_differs_at "$cx" "$cy" "$plain"
  note "cursor: $plain over the main video, $(cursor_at "$cx" "$cy") over the explore video"
  shot "$OUT/$step-explore-cursor.png"

  # A point left of the centre: a turn to the left, then a way ahead.
  moves=$(count_lines robot '^data .*"action" : "move(left|right)"')
  done=$(count_lines robot '^move-done')
  click_at "$MAIN" $((e[0] + 80)) "$cy"
  wait_for "the click on the floor reaches the robot" 10 more_lines robot '^data .*"action" : "move(left|right)"' "$moves"
  read -r -a move <<< "$(last_move)"
  note "a click left of the centre: ${move[*]}"
  [ "${move[0]}" = moveleft ] && [ "${move[1]}" -gt 5 ] && [ "${move[1]}" -le 90 ] && [ "${move[2]}" -gt 0 ] ||
    fail "a click left of the explore view's centre is not a turn to the left and a way ahead: ${move[*]}"
  # The robot's stop when it is there clears the line and the lock.
  wait_for "the robot reports its stop" 10 more_lines robot '^move-done' "$done"
  wait_for "the status line clears after the move" 10 status_clear
  # A point right of the centre: the lock has ended, so the robot hears this one too.
  moves=$(count_lines robot '^data .*"action" : "move(left|right)"')
  click_at "$MAIN" $((e[0] + 240)) "$cy"
  wait_for "the second click reaches the robot" 10 more_lines robot '^data .*"action" : "move(left|right)"' "$moves"
  read -r -a move <<< "$(last_move)"
  note "a click right of the centre: ${move[*]}"
  [ "${move[0]}" = moveright ] || fail "a click right of the explore view's centre is not a turn to the right: ${move[*]}"
  wait_for "the status line clears after the second move" 10 status_clear
  shot "$OUT/$step-explore-moved.png"
}

# Clicks a device button of the side bar at X Y until the robot's log has a line that begins with
# LINE. Within a second of a drive command the program drops a device command (and says so in its
# log), as it would an operator's click, who then clicks again; so does this, a few times.
click_device_button() {
  local x=$1 y=$2 line=$3 what=$4 dropped _
  for _ in 1 2 3; do
    dropped=$(count_lines app "discard media control")
    click_at "$MAIN" "$x" "$y"
    wait_for "$what" 10 heard_or_dropped "$line" "$dropped"
    has_line robot "$line" && return 0
  done
  fail "$what (dropped three times)"
}
heard_or_dropped() { has_line robot "$1" || more_lines app "discard media control" "$2"; }

# The hand camera: its button in the side bar asks the robot to open it, the robot's report puts
# its picture in the main place; the same button closes it and the main camera comes back with
# the explore panel.
check_hand_camera() {
  local step=$1 p
  read -r -a p <<< "$(hand_toggle_point)"
  robot_cameras_shown || fail "the robot's cameras are not in their places before the hand camera"
  click_device_button "${p[0]}" "${p[1]}" "hand-open" "the hand button reaches the robot"
  wait_for "the hand camera's picture shows" 20 hand_pattern_shown
  robot_cameras_shown && fail "the main camera and the explore panel still show beside the hand camera"
  shot "$OUT/$step-hand-open.png"
  xdotool mousemove_relative 1 1
  click_device_button "${p[0]}" "${p[1]}" "hand-closed" "the hand button closes the camera at the robot"
  wait_for "the hand camera's picture leaves the main place" 20 not hand_pattern_shown
  # The robot's main camera and the explore panel in their places again (the operator's camera,
  # offered again when the hand camera closes, goes back to the small window).
  wait_for "the main camera and the explore panel back in their places" 20 robot_cameras_shown
  shot "$OUT/$step-hand-closed.png"
}

# Half a second at the speaker holds at most one block of sound.
speaker_quiet() {
  local blocks
  record_speaker_quietly 0.5 "$WORK/quiet.raw" || return 1
  blocks=$("$BUILD/tools/tonecheck/tonecheck" --raw "$WORK/quiet.raw" 600 | sed -n 's/^blocks //p')
  [ -n "$blocks" ] && [ "$blocks" -le 1 ]
}
# Records SECONDS (a decimal) of the speaker's monitor into FILE, raw, with little buffering.
record_speaker_quietly() {
  timeout "$1" parec -d speaker.monitor --latency-msec=50 --raw --format=s16le --rate=48000 \
    --channels=1 > "$2" 2> /dev/null
  [ -s "$2" ]
}

# A stop at an obstacle: the robot's report shows its text, which stays, and the program plays the
# obstacle sound (a 330 Hz beep; the robot's voice is silent meanwhile, so the speaker holds the
# beep alone).
check_obstacle() {
  local step=$1 before rec heard
  before=$(status_pixels)
  robot_control voice-off
  # The silence reaches the speaker after what the program's jitter buffer still holds (longer on
  # a loaded machine).
  wait_for "the robot's voice falls silent at the speaker" 20 speaker_quiet
  parec -d speaker.monitor --latency-msec=50 --raw --format=s16le --rate=48000 --channels=1 \
    > "$WORK/obstacle.raw" &
  rec=$!
  PIDS+=($rec)
  wait_for "the speaker's monitor records" 10 has_bytes "$WORK/obstacle.raw" 48000
  robot_control obstacle
  wait_for "the obstacle report is drawn" 10 status_differs "$before"
  wait_for "the speaker's monitor records the beep" 10 has_bytes "$WORK/obstacle.raw" 240000
  stop_processes 5 "$rec"
  robot_control voice-on
  heard=$("$BUILD/tools/tonecheck/tonecheck" --raw "$WORK/obstacle.raw" 330 $ROBOT_TONES | tr '\n' ' ')
  note "at the speaker around the obstacle: $heard"
  echo "$heard" | grep -qE ' 330 ([3-9]|[1-9][0-9]+) ' || fail "the obstacle sound is not heard: $heard"
  sleep 1  # a plain stop's text would be gone by now; the obstacle's stays
  status_clear && fail "the obstacle text does not stay"
  shot "$OUT/$step-obstacle.png"
}
