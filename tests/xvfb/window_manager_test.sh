#!/usr/bin/env bash
# The real program under Xvfb with a window manager (openbox), against the development server and
# the simulated robot: full screen entered and left (one frame, one title, the window's own size),
# then a session that breaks off at the robot's end. The error box that says so must be drawn on
# its first map with its text, stay above the main window when that window is clicked, and close
# with its button (in the "killed" run: with Return, pressed as soon as it shows, where the sign-in
# also goes from field to field with Tab); then the main window has the keyboard focus again, the
# robot list takes the first click on it and a new call works.
#
#   window_manager_test.sh BUILD_DIR OUT_DIR killed|closed-channel
#
# "killed": the robot's process is killed in mid-session. "closed-channel": the robot closes the
# data channel as soon as it opened. Exit status 77 (skipped) when the private network, Xvfb,
# xdotool, xprop or openbox is missing.
set -euo pipefail

BUILD=$1
OUT=$2
RUN=${3:-killed}
NEEDS="openbox xprop"
source "$(dirname "$0")/session_lib.sh"
enter_private_network "$0" "$@"
begin_run
start_display
start_window_manager
start_server dev
if [ "$RUN" = closed-channel ]; then
  start_robot --mode close-channel
else
  start_robot
fi
start_program

# 1. Sign in (in one run with Tab from field to field); the robot list has no title bar of the
# window manager's.
if [ "$RUN" = killed ]; then
  sign_in "$OUT/1-login.png" tab
else
  sign_in "$OUT/1-login.png"
fi
wait_for "the list has only its own caption" 10 no_title_bar "$MAIN"
sleep 1  # the list is drawn on the next frame; nothing reports it
shot "$OUT/2-list.png"

# 2. A call.
call_robot
if [ "$RUN" = killed ]; then
  wait_for "the data channel opens" 30 has_line robot "data-open"
  wait_for "the robot's cameras show" 20 robot_cameras_shown
  shot "$OUT/3-session.png"
  # 3. Full screen and back.
  check_full_screen 4
  # 4. The robot dies.
  kill -9 "$ROBOT"
  wait "$ROBOT" 2> /dev/null || true
else
  wait_for "the robot closes the data channel" 30 has_line robot "channel-closed"
fi
# In one run the box is answered with Return as soon as it shows, in the other with its button.
if [ "$RUN" = killed ]; then
  check_error_box 5 Return
else
  check_error_box 5
fi
wait_for "the robot list comes back" 30 list_shown
no_title_bar "$MAIN" || fail "the robot list has the window manager's title bar"
# The keys (full screen, driving, sign-out) go to the main window again without a click on it.
wait_for "the main window has the keyboard focus after the box" 10 focused "$MAIN"
shot "$OUT/6-list-after-box.png"

# 5. The list takes the pointer: a robot that signs in again is called with its plate's button,
# the first click doing it, and the call works.
[ "$RUN" = closed-channel ] && stop_processes 10 "$ROBOT"
start_robot
sleep 1  # the list is drawn anew with the robot; nothing reports it
call_robot_with_one_click
wait_for "the data channel opens again" 30 has_line robot "data-open"
wait_for "the robot's cameras show again" 20 robot_cameras_shown
shot "$OUT/7-second-call.png"
hang_up
no_title_bar "$MAIN" || fail "the robot list has the window manager's title bar after the call"
sign_out_and_close "$OUT/8-signout.png"
echo "passed; screenshots in $OUT"
