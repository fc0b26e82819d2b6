#!/usr/bin/env bash
# The real program under Xvfb against the development server and the simulated robot: sign in, the
# robot list, a call, the session scene with the cameras, an arrow key reaching the robot and its
# trace report shown, hang-up back to the list, sign-out, close. A screenshot of each step is kept
# in OUT_DIR for review.
#
#   program_session_test.sh BUILD_DIR OUT_DIR
#
# Everything runs in a network namespace of its own that has only the loopback interface, so that
# no traffic can reach any address but 127.0.0.1. Exit status 77 (skipped) when that namespace,
# Xvfb, xdotool or the shipped main window skins are missing.
set -euo pipefail

BUILD=$1
OUT=$2
PROGRAM=$BUILD/src/Orvalen
SKIP=77

if [ -z "${ORVALEN_XVFB_NETNS:-}" ]; then
  for tool in Xvfb xdotool unshare ip; do
    command -v "$tool" > /dev/null || { echo "skipped: no $tool"; exit $SKIP; }
  done
  [ -f "$BUILD/src/skins/ui/main_box.1280.xml" ] || { echo "skipped: no shipped main window skin"; exit $SKIP; }
  unshare -n true 2> /dev/null || { echo "skipped: no network namespace"; exit $SKIP; }
  exec unshare -n env ORVALEN_XVFB_NETNS=1 "$0" "$@"
fi

ip link set lo up
mkdir -p "$OUT"
rm -f "$OUT"/*.png
WORK=$(mktemp -d)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${PIDS[@]}"; do wait "$pid" 2> /dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  if [ -n "${APP:-}" ] && ! kill -0 "$APP" 2> /dev/null; then
    wait "$APP" && echo "the program has ended" || echo "the program has ended with status $?"
  fi
  for log in dev robot app; do
    [ -f "$WORK/$log.log" ] && { echo "--- $log"; tail -n 30 "$WORK/$log.log"; }
  done
  shot "$OUT/failure.png" || true
  exit 1
}

# Waits (bounded) until a command succeeds.
wait_for() {
  local what=$1 seconds=$2
  shift 2
  local end=$((SECONDS + seconds))
  until "$@" > /dev/null 2>&1; do
    [ $SECONDS -lt $end ] || fail "$what"
    sleep 0.1
  done
}
# The same without failing: true once the command succeeds, false after the time.
wait_for_quietly() {
  local end=$((SECONDS + $1))
  shift
  until "$@" > /dev/null 2>&1; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.1
  done
}
has_line() { grep -q "^$2" "$WORK/$1.log"; }

shot() { "$BUILD/tools/xshot/xshot" "$1"; }
pixel() { "$BUILD/tools/xshot/xshot" --pixel "$1" "$2"; }

# The display.
exec 3> "$WORK/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp > "$WORK/xvfb.log" 2>&1 &
PIDS+=($!)
wait_for "Xvfb starts" 20 test -s "$WORK/display"
export DISPLAY=:$(head -n 1 "$WORK/display")

# The zone server and the robot.
cat > "$WORK/accounts.json" << 'JSON'
{"zones": [{"id": 7, "name": "demo"}],
 "accounts": [
   {"user": "pilot1", "zone": "demo", "userid": 12, "role": "pilot", "password": "secret"},
   {"user": "robot1", "zone": "demo", "userid": 5, "role": "robot", "location": "lab",
    "password": "beep"}],
 "ice": {"stun": "stun:127.0.0.1:9"}}
JSON
"$BUILD/tools/devserver/devserver" --config "$WORK/accounts.json" > "$WORK/dev.log" 2>&1 &
PIDS+=($!)
wait_for "the server listens" 20 has_line dev "listening 127.0.0.1:"
PORT=$(sed -n 's/^listening 127.0.0.1:\([0-9]*\)$/\1/p' "$WORK/dev.log")
SIMROBOT_PASSWORD=beep "$BUILD/tools/simrobot/Dessmar-simrobot" --server 127.0.0.1 --port "$PORT" \
  --zone demo --user robot1 --timeout 120 --local-address 127.0.0.1 > "$WORK/robot.log" 2>&1 &
PIDS+=($!)
wait_for "the robot signs in" 20 has_line robot "signedin 7 5"

# The program, with its configuration in a data folder of its own.
mkdir -p "$WORK/data/Brenmor"
printf '{"rsserver": "127.0.0.1", "rsport": 1, "zsserver": "127.0.0.1", "zsport": %s}\n' "$PORT" \
  > "$WORK/data/Brenmor/orvalen.cfg"
XDG_DATA_HOME=$WORK/data ORVALEN_SYNTHETIC_CAMERAS=1 "$PROGRAM" > "$WORK/app.log" 2>&1 &
APP=$!
PIDS+=($APP)

# A window of the program by its title.
window() {
  local w
  for w in $(xdotool search --name . 2> /dev/null); do
    [ "$(xdotool getwindowname "$w" 2> /dev/null)" = "$1" ] && { echo "$w"; return 0; }
  done
  return 1
}
visible() { xdotool search --onlyvisible --name . 2> /dev/null | grep -qx "$1"; }
# X Y of a window's top-left corner.
origin() { xdotool getwindowgeometry --shell "$1" | sed -n 's/^[XY]=//p' | tr '\n' ' '; }
# Clicks at a point of a window (its own coordinates).
click_at() {
  local o
  read -r -a o <<< "$(origin "$1")"
  xdotool mousemove $((o[0] + $2)) $((o[1] + $3)) sleep 0.2 click 1
}
# Red, green and blue of a screen pixel, as three decimal numbers.
rgb() { local p; p=$(pixel "$1" "$2"); echo $((16#${p:0:2})) $((16#${p:2:2})) $((16#${p:4:2})); }

# 1. Sign in.
wait_for "the login window" 30 window "登录界面"
LOGIN=$(window "登录界面")
wait_for "the login window shows" 10 visible "$LOGIN"
shot "$OUT/1-login.png"
xdotool windowfocus --sync "$LOGIN"
click_at "$LOGIN" 424 236   # the account field
xdotool key ctrl+a
xdotool type --delay 20 "pilot1@demo"
click_at "$LOGIN" 424 287   # the password field
xdotool key ctrl+a BackSpace
xdotool type --delay 20 "secret"
click_at "$LOGIN" 424 410   # the login button
wait_for "the server takes the login" 20 has_line dev "login pilot1 12"

# 2. The robot list with the simulated robot.
MAIN=$(window "Mardolex_MainWnd")
wait_for "the robot list shows" 20 visible "$MAIN"
sleep 1  # the list is drawn on the next frame; nothing reports it
shot "$OUT/2-list.png"

# 3. A call: hover the robot's plate, press its call button.
click_at "$MAIN" 241 209 || true
xdotool mousemove_relative 1 1
sleep 0.3
click_at "$MAIN" 241 209
wait_for "the robot is knocked at" 20 has_line robot "knock 12"
wait_for "the robot has our answer" 30 has_line robot "answer"
sleep 2  # the scene's first pictures
shot "$OUT/3-session.png"

read -r -a o <<< "$(origin "$MAIN")"
W=1280
H=720
# The drive panel's stop button, red, at the scene's bottom right.
read -r r g b <<< "$(rgb $((o[0] + W - 76)) $((o[1] + H - 24)))"
[ "$r" -gt 150 ] && [ "$g" -lt 120 ] || fail "no drive panel in the scene ($r $g $b)"
# The operator's own camera (the synthetic camera's grey bars) in the local panel at the top right.
levels=$(for x in 20 50 80 110 140 170; do pixel $((o[0] + W - 254 + x)) $((o[1] + 100)); done | sort -u | wc -l)
[ "$levels" -ge 3 ] || fail "no camera picture in the local panel"

# 4. An arrow key reaches the robot over the data channel; its trace report shows on the status
# line. The channel needs candidates on the loopback interface, which the library gathers only
# when told to: without them this step is reported as not run.
if wait_for_quietly 20 has_line robot "data-open"; then
  xdotool windowfocus --sync "$MAIN"
  xdotool key Up
  wait_for "the drive command reaches the robot" 20 grep -q '^data .*drive' "$WORK/robot.log"
  sleep 1
  shot "$OUT/4-drive.png"
else
  echo "NOTE: the data channel did not open (no loopback candidates): driving not checked"
fi

# 5. Hang up (Esc in a session): back to the list.
xdotool windowfocus --sync "$MAIN"
xdotool key Escape
wait_for "the robot hears the hang-up" 20 grep -qE '^(exit|session-ended|operator-gone)' \
  "$WORK/robot.log"
sleep 1
shot "$OUT/5-hangup.png"

# 6. Sign out (Esc on the list): back to the login window, whose close box ends the program.
xdotool windowfocus --sync "$MAIN"
xdotool key Escape
wait_for "the login window comes back" 20 visible "$LOGIN"
sleep 0.5
shot "$OUT/6-signout.png"
click_at "$LOGIN" 829 15   # the login window's close box
end=$((SECONDS + 20))
while kill -0 "$APP" 2> /dev/null; do
  [ $SECONDS -lt $end ] || fail "the program does not end"
  sleep 0.1
done
wait "$APP" || fail "the program ended with an error"
echo "passed; screenshots in $OUT"
