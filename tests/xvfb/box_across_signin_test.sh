#!/usr/bin/env bash
# The real program under Xvfb with a window manager (openbox): error boxes opened at the robot list
# by a server that stopped answering, left open while the server is replaced by a new one on the
# same port. The program signs out and in again and shows the list anew under the open boxes:
# every box must stay above the main window and drawn, take no back seat to a click on the main
# window, and close with its button, one after the other; then the list is the user's again and a
# call works.
#
#   box_across_signin_test.sh BUILD_DIR OUT_DIR BOXES
#
# BOXES: how many boxes the stalled server leaves open (one a keep-alive time-out). Exit status 77
# (skipped) when the private network, Xvfb, xdotool, xprop or openbox is missing.
set -euo pipefail

BUILD=$1
OUT=$2
BOXES=${3:-1}
NEEDS="openbox xprop"
source "$(dirname "$0")/session_lib.sh"
enter_private_network "$0" "$@"
begin_run
start_display
start_window_manager
# A short keep-alive, so that each time-out (and its box) comes within seconds.
cat > "$WORK/accounts.json" << 'JSON'
{"zones": [{"id": 7, "name": "demo"}],
 "accounts": [
   {"user": "pilot1", "zone": "demo", "userid": 12, "role": "pilot", "password": "secret"},
   {"user": "robot1", "zone": "demo", "userid": 5, "role": "robot", "location": "lab",
    "password": "beep"}],
 "ice": {"stun": "stun:127.0.0.1:9"},
 "signinterval": 2}
JSON
start_server dev
start_robot
start_program

# The program's open error boxes, bottom to top of the window manager's stacking.
open_boxes() {
  local w
  for w in $(stacking); do
    [ "$(timeout 5 xdotool getwindowname "$w" 2> /dev/null)" = "错误" ] && visible "$w" && echo "$w"
  done
  return 0
}
has_boxes() { [ "$(open_boxes | wc -l)" -ge "$1" ]; }
# Every open box is above the main window and the top one is drawn.
boxes_on_top() {
  local box top=""
  for box in $(open_boxes); do
    stacked_above "$box" "$MAIN" || return 1
    top=$box
  done
  [ -n "$top" ] && box_drawn "$top"
}

# 1. At the list, the server stops answering (it keeps its connections): a box per time-out.
sign_in "$OUT/1-login.png"
sleep 1  # the list is drawn on the next frame; nothing reports it
kill -STOP "$SERVER"
wait_for "$BOXES error box(es) open" $((20 + 10 * BOXES)) has_boxes "$BOXES"
shot "$OUT/2-boxes.png"
wait_for "the boxes are above the main window" 10 boxes_on_top

# 2. A new server on the same port: the program signs in again and shows the list, the boxes
# still open.
kill -9 "$SERVER"
kill -CONT "$SERVER" 2> /dev/null || true
wait "$SERVER" 2> /dev/null || true
start_server dev2 "$PORT"
SERVERLOG=dev2
wait_for "the program signs in again" 30 has_line dev2 "login pilot1 12"
wait_for "the main window shows again" 20 visible "$MAIN"
wait_for "the list shows again" 20 list_shown
if ! wait_for_quietly 5 boxes_on_top; then
  shot "$OUT/3-boxes-under.png"
  fail "after the new sign-in an open box is under the main window or undrawn: boxes $(open_boxes |
    tr '\n' ' ')main $MAIN, stacking $(stacking | tr '\n' ' ')"
fi
shot "$OUT/3-boxes-after-signin.png"
COUNT=$(open_boxes | wc -l)
note "$COUNT box(es) open after the new sign-in"

# 3. A click on the main window leaves the boxes on top; each closes with its button, the next one
# then on top and drawn. The link's attempts while the server was away may have opened more.
click_at "$MAIN" 100 650
sleep 0.5  # the window manager restacks on the click, if it does; nothing reports it
boxes_on_top || fail "a click on the main window puts a box behind it"
closed=0
while has_boxes 1; do
  ((closed < COUNT + 8)) || fail "boxes keep opening"
  box=$(open_boxes | tail -n 1)
  if ! wait_for_quietly 10 boxes_on_top; then
    shot "$OUT/4-box-$closed-under.png"
    fail "the next box is not above the main window and drawn"
  fi
  click_at "$box" 304 144
  wait_for "a box closes with its button" 10 not visible "$box"
  closed=$((closed + 1))
done
note "$closed box(es) closed"

# 4. The list is the user's again: the robot, signed in again, is called with one click.
wait_for "the robot signs in again" 60 has_line dev2 "login robot1 5"
sleep 1  # the list is drawn anew with the robot; nothing reports it
shot "$OUT/5-list.png"
call_robot_with_one_click
echo "passed; screenshots in $OUT"
