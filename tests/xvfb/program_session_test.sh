#!/usr/bin/env bash
# The real program under Xvfb against the development server and the simulated robot: sign in, the
# robot list, a call, the session scene with the robot's and our own cameras, an arrow key reaching
# the robot and its trace report shown, hang-up back to the list, sign-out, close. A screenshot of
# each step is kept in OUT_DIR for review.
#
#   program_session_test.sh BUILD_DIR OUT_DIR
#
# Everything runs in a network namespace of its own that has only the loopback interface (see
# session_lib.sh). Exit status 77 (skipped) when that namespace or a needed program is missing.
set -euo pipefail

BUILD=$1
OUT=$2
source "$(dirname "$0")/session_lib.sh"
enter_private_network "$0" "$@"
begin_run
start_display
start_server dev
start_robot
start_program

# 1. Sign in; 2. the robot list with the simulated robot.
sign_in "$OUT/1-login.png"
sleep 1  # the list is drawn on the next frame; nothing reports it
shot "$OUT/2-list.png"

# 3. A call.
call_robot
sleep 2  # the scene's first pictures
shot "$OUT/3-session.png"
drive_panel_shown || fail "no drive panel in the scene"
local_camera_shown || fail "no camera picture in the local panel"
# The robot's main camera in the 4:3 place at the left, its explore camera in the panel under it.
wait_for "the robot's cameras show in their places" 20 robot_cameras_shown

# 4. An arrow key reaches the robot over the data channel; its trace report shows on the status
# line.
wait_for "the data channel opens" 30 has_line robot "data-open"
# What the status line shows before (nothing, or the data channel's state), so that the report's
# own text is told from it.
before_text=$(status_pixels)
press Up
wait_for "the drive command reaches the robot" 20 grep -q '^data .*drive' "$WORK/robot.log"
wait_for "the trace report shows on the status line" 20 status_differs "$before_text"
shot "$OUT/4-drive.png"

# 5. Hang up (Esc in a session): back to the list.
hang_up
sleep 1
shot "$OUT/5-hangup.png"

# 6. Sign out (Esc on the list): back to the login window, whose close box ends the program.
sign_out_and_close "$OUT/6-signout.png"
echo "passed; screenshots in $OUT"
