#!/usr/bin/env bash
# The real program under Xvfb with a window manager (openbox), against the development server and
# the simulated robot: the main window moved by the window manager (its move at the robot list,
# Alt and a drag in the session) stays where it was put through a call, full screen and the
# hang-up; and full screen gives way when the user turns to another program's window: the main
# window is back at its place and size, with its own caption and no title bar of the window
# manager's.
#
#   window_place_test.sh BUILD_DIR OUT_DIR
#
# Exit status 77 (skipped) when the private network, Xvfb, xdotool, xprop, openbox or xmessage
# is missing.
set -euo pipefail

BUILD=$1
OUT=$2
NEEDS="openbox xprop xmessage"
source "$(dirname "$0")/session_lib.sh"
enter_private_network "$0" "$@"
start_session_with_window_manager

# The main window is at X Y (its own top-left corner, inside any frame).
placed_at() { [ "$(origin "$MAIN")" = "$1 $2 " ]; }
expect_place() {
  placed_at "$1" "$2" || fail "$3: the main window is at $(origin "$MAIN"), not at $1 $2"
}

# 1. At the robot list, the window manager moves the main window.
sign_in ""
wait_for "the list has only its own caption" 10 no_title_bar "$MAIN"
read -r X0 Y0 <<< "$(origin "$MAIN")"
X1=500 Y1=300
xdotool windowmove "$MAIN" $X1 $Y1
wait_for "the window manager moves the main window" 10 placed_at $X1 $Y1
note "moved by the window manager from $X0 $Y0 to $X1 $Y1"
shot "$OUT/1-list-moved.png"

# 2. A call: the session shows where the list was.
call_robot
wait_for "the data channel opens" 30 has_line robot "data-open"
wait_for "the robot's cameras show" 20 robot_cameras_shown
expect_place "$X1" "$Y1" "after the call"
shot "$OUT/2-session.png"

# 3. In the session, Alt and a drag (the window manager's move) take it 300 pixels left and 200
# up.
# The window manager begins the move on a step of the pointer and moves the window on the steps
# after it has begun, which a busy one does a while later: the pointer steps onto the place until
# the window follows it there, and only then lets go.
X2=$((X1 - 300)) Y2=$((Y1 - 200))
xdotool mousemove $((X1 + 600)) $((Y1 + 400)) keydown alt mousedown 1 \
  mousemove $((X1 + 580)) $((Y1 + 390))
for ((i = 0; i < 100; i++)); do
  xdotool mousemove $((X2 + 601)) $((Y2 + 400)) mousemove $((X2 + 600)) $((Y2 + 400))
  wait_for_quietly 1 placed_at $X2 $Y2 && break
done
xdotool mouseup 1 keyup alt
placed_at $X2 $Y2 || fail "Alt and a drag do not move the main window"
note "moved with Alt and a drag to $X2 $Y2"
wait_for "the robot's cameras show after the move" 10 robot_cameras_shown

# 4. Full screen and back: the window comes back where it was put.
read -r SW SH <<< "$(xdotool getdisplaygeometry)"
press s
wait_for "the window fills the screen" 10 has_size "$MAIN" "$SW" "$SH"
press s
wait_for "the window returns to its size" 10 has_size "$MAIN" "$W" "$H"
expect_place "$X2" "$Y2" "after full screen"

# 5. Full screen, then another program's window is activated: full screen gives way.
press s
wait_for "the window fills the screen again" 10 has_size "$MAIN" "$SW" "$SH"
sleep 0.5  # drawn at the new size; nothing reports it
shot "$OUT/3-full-screen.png"
xmessage -geometry +1500+40 "another program" > "$WORK/xmessage.log" 2>&1 &
PIDS+=($!)
wait_for "the other program's window" 20 window xmessage
OTHER=$(window xmessage)
xdotool windowactivate --sync "$OTHER"
wait_for "full screen gives way to the other program" 10 has_size "$MAIN" "$W" "$H"
no_title_bar "$MAIN" || fail "after full screen gave way the main window has the window manager's title bar"
expect_place "$X2" "$Y2" "after full screen gave way"
wait_for "the robot's cameras show in the window again" 10 robot_cameras_shown
# The window's own caption strip: the close box's cross at its top right, light on the dark strip.
[ "$(count_colour "$MAIN" $((W - 36)) 0 36 25 FFFFFF 80)" -gt 10 ] ||
  fail "the main window's own caption does not show"
shot "$OUT/4-full-screen-gave-way.png"

# 6. Back to the program; the hang-up returns to the list where the window was put.
hang_up
expect_place "$X2" "$Y2" "after the hang-up"
shot "$OUT/5-list-after-call.png"
sign_out_and_close ""
echo "passed; screenshots in $OUT"
