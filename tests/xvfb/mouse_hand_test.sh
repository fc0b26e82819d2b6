#!/usr/bin/env bash
# The real program under Xvfb with a window manager (openbox), driven by the pointer as a hand
# drives it, with every window left where it first appears: the sign-in by clicks on the right-hand
# part of each field (the keys 0.4 s after each click, as a typist does, without waiting for a
# caret), the caption dragged at the robot list and in the session, the call button of the list's
# second plate, every button of the session's side bar pressed in its middle, full screen and
# back, and an error box that comes while the session is minimised. Every place clicked is taken
# from the skin (tests/xvfb/skin_place.py) or the session's layout, added to the window's place as
# the X server has it.
#
#   mouse_hand_test.sh BUILD_DIR OUT_DIR WIDTHxHEIGHT...
#
# WIDTHxHEIGHT is the screen's size; given several, a run for each goes side by side with the
# others (most of a run waits for the program to notice the lost robot), its screenshots in
# OUT_DIR/WIDTHxHEIGHT and its lines marked with its size. ORVALEN_XVFB_LEAVE_OUT names steps to leave out (for a look
# at a later step while an earlier one fails): sign-in (then Tab and keys), list-drag, call (then
# the first plate's button), side-bar, full-screen, session-drag. Exit status 77 (skipped) when
# the private network, Xvfb, xdotool, xprop, xwininfo, openbox, python3 or the sound server is
# missing.
set -euo pipefail

BUILD=$1
OUT=$2
SCREEN=$3
if [ $# -gt 3 ]; then
  runs=()
  for size in "${@:3}"; do
    ( "$0" "$BUILD" "$OUT/$size" "$size" 2>&1 | sed -u "s/^/[$size] /"; exit "${PIPESTATUS[0]}" ) &
    runs+=($!)
  done
  passed=0 skipped=0
  for run in "${runs[@]}"; do
    status=0
    wait "$run" || status=$?
    case $status in 0) passed=$((passed + 1)) ;; 77) skipped=$((skipped + 1)) ;; esac
  done
  [ $passed -eq $(($# - 2)) ] && exit 0
  [ $skipped -eq $(($# - 2)) ] && exit 77
  exit 1
fi
NEEDS="openbox xprop xwininfo python3 pulseaudio pactl"
source "$(dirname "$0")/session_lib.sh"
enter_private_network "$0" "$@"
MIC_HZ=440
SKINS=$BUILD/src/skins/ui
PLACE_SCRIPT=$(dirname "$0")/skin_place.py
export ORVALEN_STAMPED_LOG=info

# Two robots and the operator in the zone; the list orders its plates by user id, the robots that
# are online first: robot1 (5), robot2 (6), then the operator (12).
begin_run
cat > "$WORK/accounts.json" << 'JSON'
{"zones": [{"id": 7, "name": "demo"}],
 "accounts": [
   {"user": "pilot1", "zone": "demo", "userid": 12, "role": "pilot", "password": "secret"},
   {"user": "robot1", "zone": "demo", "userid": 5, "role": "robot", "location": "lab",
    "password": "beep"},
   {"user": "robot2", "zone": "demo", "userid": 6, "role": "robot", "location": "hall",
    "password": "beep"}],
 "ice": {"stun": "stun:127.0.0.1:9"}}
JSON
start_display
start_window_manager
start_server dev
ROBOT_TIMEOUT=600 start_robot
declare -A ROBOT_PIDS=([5]=$ROBOT) ROBOT_LOGS=([5]=robot)
ROBOT_USER=robot2 ROBOT_LOG=robot2 ROBOT_TIMEOUT=600 start_robot
ROBOT_PIDS[6]=$ROBOT ROBOT_LOGS[6]=robot2
start_sound_server
start_program
read -r SW SH <<< "$(xdotool getdisplaygeometry)"
note "screen ${SW}x$SH"

leave_out() { [[ " ${ORVALEN_XVFB_LEAVE_OUT:-} " == *" $1 "* ]]; }

# The rectangles of the controls the test clicks, from the skins: SKIN_PLACE[FILE:NAME] is
# "LEFT TOP RIGHT BOTTOM" in its window. One reading of each skin file (a start of python3 may
# take seconds on a busy machine).
declare -A SKIN_PLACE
read_skin() {
  local file=$1 names=("${@:2}") lines i
  mapfile -t lines < <(python3 "$PLACE_SCRIPT" "$SKINS/$file" "${names[@]}")
  [ "${#lines[@]}" -eq "${#names[@]}" ] || fail "the skin $file does not have all of ${names[*]}"
  for i in "${!names[@]}"; do SKIN_PLACE[$file:${names[$i]}]=${lines[$i]}; done
}
read_skin login.xml accountEdit pwdEdit loginBtn band
read_skin main_box.1280.xml caption btnContainer
read_skin single_btn_line.1280.xml ItemPlate1/connectBtn ItemPlate2/connectBtn
# One of them into an array: skin_rect ARRAY FILE NAME.
skin_rect() {
  local -n rect=$1
  read -r -a rect <<< "${SKIN_PLACE[$2:$3]}"
}
# X Y of a window's client area on the screen, as the X server has it.
place_of() {
  xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left [XY]: *\(-\?[0-9]*\)$/\1/p' | tr '\n' ' '
}
placed_at() { [ "$(place_of "$1")" = "$2 $3 " ]; }
# The pointer comes to a point of a window (its own coordinates), rests a moment as a hand does
# and clicks.
hand_click() {
  local p
  read -r -a p <<< "$(place_of "$1")"
  xdotool mousemove $((p[0] + $2)) $((p[1] + $3)) sleep 0.3 click 1
}
# Text-coloured pixels in a rectangle of a window: WINDOW LEFT TOP RIGHT BOTTOM.
text_pixels() {
  local p
  read -r -a p <<< "$(place_of "$1")"
  "$BUILD/tools/xshot/xshot" --count $((p[0] + $2)) $((p[1] + $3)) $(($4 - $2)) $(($5 - $3)) F2F4F7 40
}
# Drags a window by the point X Y of its caption by DX DY, the pointer going there in steps with
# the button held, and checks that the window followed: drag WINDOW X Y DX DY WHAT.
drag_caption() {
  local win=$1 x=$2 y=$3 dx=$4 dy=$5 what=$6 p i
  read -r -a p <<< "$(place_of "$win")"
  xdotool mousemove $((p[0] + x)) $((p[1] + y)) sleep 0.2 mousedown 1
  for ((i = 1; i <= 10; i++)); do
    xdotool mousemove $((p[0] + x + i * dx / 10)) $((p[1] + y + i * dy / 10)) sleep 0.03
  done
  xdotool sleep 0.2 mouseup 1
  wait_for_quietly 5 placed_at "$win" $((p[0] + dx)) $((p[1] + dy)) ||
    fail "$what: a drag of the caption at $x $y by $dx $dy should take the window from ${p[0]} ${p[1]}" \
      "to $((p[0] + dx)) $((p[1] + dy)); it is at $(place_of "$win")"
}
# The program's log has more lines "On Button Click ID" than COUNT.
clicked() { more_lines app "On Button Click $1\$" "$2"; }
# Presses the middle of a session button at X Y and checks the program took it as that button's
# click: press_button NAME ID X Y.
press_button() {
  local before
  before=$(count_lines app "On Button Click $2\$")
  hand_click "$MAIN" "$3" "$4"
  note "pressed the $1 button"
  wait_for_quietly 5 clicked "$2" "$before" ||
    fail "a press in the middle of the $1 button ($3 $4) should log its click ($2); the last clicks:" \
      "$(grep -o 'On Button Click [0-9]*' "$WORK/app.log" | tail -n 3 | tr '\n' ' ')"
}
# Knocks the server has passed on from the operator, "knock 12 ROBOT" a line.
knocks() { grep '^knock 12 ' "$WORK/dev.log" | tr '\n' ' ' || true; }
# Presses the middle of the call button of plate N of the list's first row and checks that it
# knocked at the robot with the id ROBOT: call_from_plate N ROBOT.
call_from_plate() {
  local before p r o
  skin_rect r main_box.1280.xml btnContainer
  skin_rect p single_btn_line.1280.xml "ItemPlate$1/connectBtn"
  before=$(count_lines dev "^knock 12 $2\$")
  read -r -a o <<< "$(place_of "$MAIN")"
  # The plate shows its call button once the pointer is over it (on the next frame: nothing
  # reports it), as a hand comes to rest there before it clicks.
  xdotool mousemove $((o[0] + r[0] + (p[0] + p[2]) / 2 - 40)) $((o[1] + r[1] + (p[1] + p[3]) / 2))
  sleep 0.3
  hand_click "$MAIN" $((r[0] + (p[0] + p[2]) / 2)) $((r[1] + (p[1] + p[3]) / 2))
  wait_for_quietly 10 more_lines dev "^knock 12 $2\$" "$before" ||
    fail "a press in the middle of plate $1's call button should knock at robot $2; the server's knocks: $(knocks)"
  SESSION_ID=$2
  wait_for "robot $2 has our answer" 30 has_line "${ROBOT_LOGS[$2]}" "answer"
  wait_for "the data channel to robot $2 opens" 30 has_line "${ROBOT_LOGS[$2]}" "data-open"
  wait_for "the robot's cameras show" 20 robot_cameras_shown
}

# 1. The sign-in, by clicks on the right-hand part of each field and on the button's middle.
wait_for "the login window" 30 window "登录界面"
LOGIN=$(window "登录界面")
wait_for "the login window shows" 10 visible "$LOGIN"
read -r LX LY <<< "$(place_of "$LOGIN")"
note "the login window first appears at $LX $LY"
shot "$OUT/1-login.png"
skin_rect ACCOUNT login.xml accountEdit
skin_rect PASSWORD login.xml pwdEdit
skin_rect LOGIN_BUTTON login.xml loginBtn
skin_rect BAND login.xml band
right_part() { echo $(($1 + 7 * ($3 - $1) / 8)) $((($2 + $4) / 2)); }
# Where the pointer rests between the steps: the picture band above the form, no control.
rest_on_band() {
  local p
  read -r -a p <<< "$(place_of "$LOGIN")"
  xdotool mousemove $((p[0] + (BAND[0] + BAND[2]) / 2)) $((p[1] + (BAND[1] + BAND[3]) / 2))
}
if leave_out sign-in; then
  sign_in "" tab
else
  hand_click "$LOGIN" $(right_part "${ACCOUNT[@]}")
  xdotool sleep 0.4 type --delay 20 "pilot1@demo"
  rest_on_band
  # The account drawn whole: its pixels the same in two looks 0.3 s apart (nothing reports the
  # last key drawn).
  account_drawn() {
    local first
    first=$(text_pixels "$LOGIN" "${ACCOUNT[@]}")
    sleep 0.3
    account_before=$(text_pixels "$LOGIN" "${ACCOUNT[@]}")
    [ "$first" -ge 100 ] && [ "$first" -eq "$account_before" ]
  }
  account_before=0
  wait_for_quietly 10 account_drawn ||
    fail "the account field should show the account typed after a click on its right-hand part;" \
      "it has $account_before text pixels"
  hand_click "$LOGIN" $(right_part "${PASSWORD[@]}")
  xdotool sleep 0.4 type --delay 20 "secret"
  rest_on_band
  # The stars drawn (six and the caret give some 50 pixels), and nothing more in the account
  # field than before (its caret gone at most); whether they are the whole password, the login
  # says.
  stars_shown() { [ "$(text_pixels "$LOGIN" "${PASSWORD[@]}")" -ge 40 ]; }
  account_grew() { [ "$(text_pixels "$LOGIN" "${ACCOUNT[@]}")" -gt $((account_before + 10)) ]; }
  wait_for_quietly 10 eval 'stars_shown || account_grew' || true
  if account_grew; then
    shot "$OUT/1-password.png"
    fail "the password should go into the password field after a click on its right-hand part;" \
      "it went into the account field (its text pixels from $account_before to" \
      "$(text_pixels "$LOGIN" "${ACCOUNT[@]}"), the password field's: $(text_pixels "$LOGIN" "${PASSWORD[@]}"))"
  fi
  stars_shown || fail "the password field should show the password's stars after a click on its" \
    "right-hand part and the keys; it has $(text_pixels "$LOGIN" "${PASSWORD[@]}") text pixels"
  shot "$OUT/1-typed.png"
  hand_click "$LOGIN" $(((LOGIN_BUTTON[0] + LOGIN_BUTTON[2]) / 2)) $(((LOGIN_BUTTON[1] + LOGIN_BUTTON[3]) / 2))
  wait_for_quietly 20 has_line dev "login pilot1 12" ||
    fail "a press in the middle of the login button should sign in as pilot1; the server saw:" \
      "$(grep -E '^(login|refuse)' "$WORK/dev.log" | tr '\n' ' ')"
fi
wait_for "the main window" 20 window "Mardolex_MainWnd"
MAIN=$(window "Mardolex_MainWnd")
wait_for "the robot list shows" 20 visible "$MAIN"
read -r MX MY <<< "$(place_of "$MAIN")"
note "the main window first appears at $MX $MY"
sleep 1  # the list is drawn on the next frame; nothing reports it
shot "$OUT/2-list.png"

# 2. The list's caption dragged away and back.
skin_rect CAPTION main_box.1280.xml caption
# The middle of the caption is its empty stretch between the title and the boxes.
CX=$(((CAPTION[0] + CAPTION[2]) / 2)) CY=$(((CAPTION[1] + CAPTION[3]) / 2))
if ! leave_out list-drag; then
  drag_caption "$MAIN" "$CX" "$CY" -120 -70 "the list"
  drag_caption "$MAIN" "$CX" "$CY" 120 70 "the list, back"
  note "the list's caption dragged and back"
fi

# 3. The call button of the list's second plate (robot2), the window where it first appeared.
if leave_out call; then
  call_from_plate 1 5
else
  call_from_plate 2 6
fi
OTHER_ID=$((SESSION_ID == 5 ? 6 : 5))
shot "$OUT/3-session.png"

# 4. The side bar's buttons, pressed in their middles: a column of 48-pixel buttons 4 pixels under
# the 25-pixel caption, 2 pixels from the window's right edge (the session's layout,
# src/session/stream_layout.cc), the hang-up button 24 pixels under the last. First those the
# robot hears.
SIDE_X=$((W - 26))
side_y() { echo $((25 + 4 + 48 * $1 + 24)); }
ROBOT_HEARS="${ROBOT_LOGS[$SESSION_ID]}"
if ! leave_out side-bar; then
  # The explore camera: closed and opened at the robot.
  before=$(count_lines "$ROBOT_HEARS" "^data .*explorecaps")
  hidden=$(count_lines app "Hide Explore Stream")
  press_button "explore camera" 1203 "$SIDE_X" "$(side_y 2)"
  wait_for "the robot hears the explore camera's button" 10 \
    more_lines "$ROBOT_HEARS" "^data .*explorecaps" "$before"
  # The panel closes in a half-second animation, during which the scene takes no click (as a
  # hand would, the next press waits until the panel has gone).
  wait_for "the explore camera's panel closes" 10 more_lines app "Hide Explore Stream" "$hidden"
  press_button "explore camera" 1203 "$SIDE_X" "$(side_y 2)"
  wait_for "the robot hears the explore camera's button again" 10 \
    more_lines "$ROBOT_HEARS" "^data .*explorecaps" $((before + 1))
fi

# 5. The robot is lost (its process killed). The program notices it only after its watchdog's
# time (a minute without a word from the robot), which the steps up to the session's
# minimising take a part of.
kill -9 "${ROBOT_PIDS[$SESSION_ID]}"
wait "${ROBOT_PIDS[$SESSION_ID]}" 2> /dev/null || true
LOST=$SECONDS
note "robot $SESSION_ID killed"

# 6. Full screen and back by the side bar's first button: the window comes back where it was.
if ! leave_out full-screen; then
  press_button "full screen" 1201 "$SIDE_X" "$(side_y 0)"
  wait_for "the full-screen button fills the screen" 10 has_size "$MAIN" "$SW" "$SH"
  sleep 0.5  # the scene is drawn anew at the new size; nothing reports it
  shot "$OUT/4-full-screen.png"
  # In full screen the side bar is laid out at the screen's scale (2 on screens at least 1.5
  # times 1280x720) and without a caption.
  scale=$((SW * 2 >= 1280 * 3 && SH * 2 >= 720 * 3 ? 2 : 1))
  before=$(count_lines app "On Button Click 1201\$")
  xdotool mousemove $((SW - 26 * scale)) $((28 * scale)) sleep 0.3 click 1
  wait_for_quietly 5 clicked 1201 "$before" ||
    fail "a press in the middle of the full-screen button in full screen should log its click"
  wait_for "the window returns to its size" 10 has_size "$MAIN" "$W" "$H"
  wait_for_quietly 5 placed_at "$MAIN" "$MX" "$MY" ||
    fail "back from full screen the window should be where it was, at $MX $MY; it is at $(place_of "$MAIN")"
  note "full screen and back at $MX $MY"
fi

# 7. The side bar's other buttons.
if ! leave_out side-bar; then
  # The operator's own camera: its panel hides, and shows again.
  wait_for "the own camera's panel shows" 10 local_camera_shown
  hidden=$(count_lines app "Hide Local Stream")
  press_button "own camera" 1202 "$SIDE_X" "$(side_y 1)"
  wait_for "the own camera's panel hides" 10 not local_camera_shown
  # Its half-second closing animation takes no click; the next press waits for its end.
  wait_for "the own camera's panel closes" 10 more_lines app "Hide Local Stream" "$hidden"
  press_button "own camera" 1202 "$SIDE_X" "$(side_y 1)"
  wait_for "the own camera's panel shows again" 10 local_camera_shown
  # The microphone: muted on the sound server, and back.
  mic_muted() { timeout 5 pactl get-source-mute mic | grep -q "$1"; }
  press_button "microphone" 1301 "$SIDE_X" "$(side_y 3)"
  wait_for_quietly 5 mic_muted yes || fail "the microphone button should mute the microphone; it is not muted"
  press_button "microphone" 1301 "$SIDE_X" "$(side_y 3)"
  wait_for_quietly 5 mic_muted no || fail "a second press of the microphone button should turn the microphone on again"
  # The speaker: its volume bar opens beside the button, and closes.
  press_button "speaker" 1302 "$SIDE_X" "$(side_y 4)"
  press_button "speaker" 1302 "$SIDE_X" "$(side_y 4)"
  # The voice locator (offered with a sound device): on, and off.
  press_button "voice locator" 1807 "$SIDE_X" "$(side_y 5)"
  press_button "voice locator" 1807 "$SIDE_X" "$(side_y 5)"
  shot "$OUT/4-side-bar.png"
  note "the side bar's buttons took their presses"
fi

# 8. The session's caption dragged away and back.
if ! leave_out session-drag; then
  drag_caption "$MAIN" $((W / 2)) 12 -100 -60 "the session"
  drag_caption "$MAIN" $((W / 2)) 12 100 60 "the session, back"
  note "the session's caption dragged and back"
fi

# 9. The session minimised by the window manager before the program notices the robot's loss:
# the error box comes while the window is minimised. It answers Return, the window comes back
# and answers.
! window "错误" > /dev/null ||
  fail "the error box came $((SECONDS - LOST)) s after the robot was lost, before the session was minimised"
xdotool windowminimize --sync "$MAIN"
note "the session minimised $((SECONDS - LOST)) s after the robot was lost"
wait_for "the error box opens" 90 window "错误"
note "the error box came $((SECONDS - LOST)) s after the robot was lost"
BOX=$(window "错误")
wait_for "the error box shows" 10 visible "$BOX"
shot "$OUT/5-error-box.png"
# A hand gives the box the keyboard with a click on its face (its text), then presses Return.
focused "$BOX" || hand_click "$BOX" 180 70
xdotool key Return
wait_for_quietly 10 not visible "$BOX" ||
  fail "the error box should close on Return; it is still there (the keyboard focus is on window $(xdotool getwindowfocus), the box is $BOX)"
# The program shows its window again itself, or the task bar does.
if wait_for_quietly 3 visible "$MAIN"; then
  note "the program showed its window again"
else
  timeout 10 xdotool windowactivate --sync "$MAIN" || true
  wait_for_quietly 10 visible "$MAIN" ||
    fail "the main window should come back after the box, by itself or activated; it stays hidden"
  note "the main window activated again"
fi
"$BUILD/tools/xshot/xshot" --ping "$MAIN" > "$WORK/ping" 2> "$WORK/ping.err" &
PING=$!
PIDS+=($PING)
sleep 2.5  # pinged every 20 ms meanwhile
kill -TERM "$PING"
wait "$PING" || fail "the window ping failed: $(cat "$WORK/ping.err")"
# A thread held throughout would leave a ping 2.5 s old; a busy machine may hold it a moment.
read -r held sent answered < "$WORK/ping"
[ "$answered" -gt 0 ] && [ "$held" -lt 2000 ] ||
  fail "the main window should answer the window manager's pings; $answered of $sent answered, one waited $held ms"
wait_for "the robot list comes back" 20 list_shown
shot "$OUT/6-list-after-box.png"
note "the box answered Return; the window is back and answers pings (at most $held ms)"

# 7. The window takes a click: the other robot, now on the first plate, is called; the call is
# hung up with the side bar's button, pressed in its middle.
call_from_plate 1 "$OTHER_ID"
before=$(count_lines "${ROBOT_LOGS[$OTHER_ID]}" "^(exit|session-ended|operator-gone)")
# The hang-up button: 48 pixels high, 24 under the sixth button.
press_button "hang-up" 1210 "$SIDE_X" $(($(side_y 5) + 24 + 24 + 24))
wait_for "the robot hears the hang-up" 20 \
  more_lines "${ROBOT_LOGS[$OTHER_ID]}" "^(exit|session-ended|operator-gone)" "$before"
wait_for "the robot list comes back after the hang-up" 20 list_shown
sign_out_and_close "$OUT/7-signout.png"
echo "passed; screenshots in $OUT"
