# Shell functions shared by the runs of the real program under Xvfb (tests/xvfb, tests/acceptance):
# a private network with only loopback, the display, the development server, the simulated robot,
# a private sound server, the program, and the steps an operator takes in its windows.
#
# Source it after setting BUILD (the build folder) and OUT (where screenshots go). Every wait is
# bounded; every process started here is stopped when the script ends.

PROGRAM=$BUILD/src/Orvalen
SERVERLOG=dev
SKIP=77
# The main window's client size at the Xvfb screen's tier.
W=1280
H=720

# Re-runs the calling script in a network namespace of its own that has only the loopback
# interface, so that no traffic can reach any address but 127.0.0.1. Exits 77 (skipped) when that
# namespace, Xvfb, xdotool, the programs named in NEEDS or the shipped main window skins are
# missing.
enter_private_network() {
  local script=$1
  shift
  [ -n "${ORVALEN_XVFB_NETNS:-}" ] && return 0
  local tool
  for tool in Xvfb xdpyinfo xdotool unshare ip ${NEEDS:-}; do
    command -v "$tool" > /dev/null || { echo "skipped: no $tool"; exit $SKIP; }
  done
  [ -f "$BUILD/src/skins/ui/main_box.1280.xml" ] || { echo "skipped: no shipped main window skin"; exit $SKIP; }
  unshare -n true 2> /dev/null || { echo "skipped: no network namespace"; exit $SKIP; }
  exec unshare -n env ORVALEN_XVFB_NETNS=1 "$script" "$@"
}

# Brings up loopback, the work folder and the clean-up of everything started later.
begin_run() {
  ip link set lo up
  mkdir -p "$OUT"
  rm -f "$OUT"/*.png "$OUT"/failure-*.log
  WORK=$(mktemp -d)
  PIDS=()
  PULSE_PID=
  # A step that fails outside fail() (set -e) still says which one it was. Only the script's own
  # shell says it, on stderr: the trap is inherited by command substitutions, and a line printed
  # from one of them would become that substitution's value (a window id xdotool then waits on).
  set -E
  trap '[ "$BASH_SUBSHELL" -eq 0 ] && echo "FAILED: line $LINENO: $BASH_COMMAND" >&2' ERR
  trap end_run EXIT
}
# Ends processes (children of this shell are reaped too): a terminate signal, then, for one still
# there after SECONDS, a kill outright, so that nothing is waited on for ever (a process stuck in its own shutdown, or a
# recorder that lost its terminate signal: seen once under load). stop_processes SECONDS PID...
stop_processes() {
  local pid end=$((SECONDS + $1))
  shift
  for pid in "$@"; do kill "$pid" 2> /dev/null || true; done
  for pid in "$@"; do
    while kill -0 "$pid" 2> /dev/null && [ $SECONDS -lt $end ]; do sleep 0.1; done
    kill -9 "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
  done
}
end_run() {
  stop_processes 10 "${PIDS[@]}"
  # The sound server is not a child of this shell: it ends the same way before its folder goes.
  if [ -n "$PULSE_PID" ]; then stop_processes 10 "$PULSE_PID"; fi
  rm -rf "$WORK" || true
}

fail() {
  echo "FAILED: $*"
  # For a look at a program that hangs: ORVALEN_XVFB_STACKS=1 prints its threads' stacks.
  if [ -n "${ORVALEN_XVFB_STACKS:-}" ] && [ -n "${APP:-}" ] && kill -0 "$APP" 2> /dev/null; then
    timeout 60 gdb -p "$APP" -batch -ex "thread apply all bt" 2>&1 | grep -E "^(Thread|#)" | head -n 600
  fi
  if [ -n "${APP:-}" ] && ! kill -0 "$APP" 2> /dev/null; then
    wait "$APP" && echo "the program has ended" || echo "the program has ended with status $?"
  fi
  local log
  for log in "$WORK"/*.log; do
    [ -f "$log" ] && { echo "--- $(basename "$log")"; tail -n 30 "$log"; }
  done
  # A message that never arrived may have been dropped by a full receive buffer: the private
  # network's UDP counters (RcvbufErrors) and the sockets that dropped, each with its owner.
  echo "--- udp"
  grep '^Udp:' /proc/net/snmp
  local owners="" name pid
  for name in APP ROBOT; do
    pid=${!name:-}
    [ -n "$pid" ] || continue
    owners+=" $(ls -l "/proc/$pid/fd" 2> /dev/null | sed -n "s/.*socket:\[\([0-9]*\)\].*/\1=$name/p" |
      tr '\n' ' ' || true)"
  done
  awk -v owners=" $owners " 'NR > 1 && $NF > 0 {
    o = "other"; if (match(owners, " " $10 "=[A-Z]+")) o = substr(owners, RSTART + length($10) + 2, RLENGTH - length($10) - 2)
    print "socket " $2 " of " o ": rx_queue " $5 ", drops " $NF }' /proc/net/udp
  shot "$OUT/failure.png" || true
  # The whole logs beside the screenshot: the test runner's own record of this output may be gone
  # by the time someone looks.
  for log in "$WORK"/*.log; do
    [ -f "$log" ] && cp "$log" "$OUT/failure-$(basename "$log")" 2> /dev/null || true
  done
  exit 1
}
note() { echo "$(date +%T) $*"; }

# Waits (bounded) until a command succeeds.
# The bound only guards against a hang: the sanitizer builds' runs stretch it
# (ORVALEN_HANG_GUARD_STRETCH, set by the build), as they stretch the test's own limit.
wait_for() {
  local what=$1 seconds=$2
  shift 2
  local end=$((SECONDS + seconds * ${ORVALEN_HANG_GUARD_STRETCH:-1}))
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
# A log (WORK/NAME.log) has a line that begins with the text.
has_line() { grep -q "^$2" "$WORK/$1.log"; }
# How many lines of a log match an extended regular expression.
count_lines() { grep -cE "$2" "$WORK/$1.log" || true; }
# More than N lines of a log match.
more_lines() { [ "$(count_lines "$1" "$2")" -gt "$3" ]; }

shot() { "$BUILD/tools/xshot/xshot" "$1"; }
pixel() { "$BUILD/tools/xshot/xshot" --pixel "$@"; }
# Red, green and blue of a screen pixel, as three decimal numbers.
rgb() { local p; p=$(pixel "$1" "$2"); echo $((16#${p:0:2})) $((16#${p:2:2})) $((16#${p:4:2})); }
# Pixels of a rectangle of a window near a colour: WINDOW X Y W H RRGGBB TOL.
count_colour() {
  local o
  read -r -a o <<< "$(origin "$1")"
  "$BUILD/tools/xshot/xshot" --count $((o[0] + $2)) $((o[1] + $3)) "$4" "$5" "$6" "$7"
}

# The display, on a number held by a lock for this run alone. Xvfb given no number takes no lock
# and, in a network namespace of its own, finds every number free: servers of runs side by side
# then share one, and with it the file their keymap is compiled into (one of them fails to start).
# Test servers take their numbers from 100 up, each held by an advisory lock on a file of its own
# (tests/support/x_display_number.h takes the same), which the kernel lets go with the last of
# the shell and its children (the server among them). A number whose display lock file names a
# live process is passed over: a server that is not a test's holds it. Another take passes over
# the number held and lets it go.
take_display_number() {
  local i n pid start=$$ held=${DISPLAY_LOCK:-}
  [ -n "${DISPLAY_NUMBER:-}" ] && start=$((DISPLAY_NUMBER - 100 + 1))
  for ((i = 0; i < 900; i++)); do
    n=$((100 + (start + i) % 900))
    pid=$(tr -dc 0-9 2> /dev/null < "/tmp/.X$n-lock" || true)
    [ -n "$pid" ] && kill -0 "$pid" 2> /dev/null && continue
    # Read-only is enough for the lock, and lets a file another user made serve too.
    [ -e "/tmp/.orvalen-x-display-$n.lock" ] || : 2> /dev/null > "/tmp/.orvalen-x-display-$n.lock"
    # The quieting stays inside the braces: on exec itself it would silence the script's stderr
    # (its failure lines among them) for good.
    { exec {DISPLAY_LOCK}< "/tmp/.orvalen-x-display-$n.lock"; } 2> /dev/null || continue
    if flock -n "$DISPLAY_LOCK"; then
      DISPLAY_NUMBER=$n
      if [ -n "$held" ]; then exec {held}>&-; fi
      return 0
    fi
    exec {DISPLAY_LOCK}>&-
  done
  fail "no free display number"
}
# The display answers an X client as the program will reach it: through the server's socket in
# this network namespace, which only the server started here can hold (the socket file in /tmp is
# shared with every namespace, and a server elsewhere on the number would answer there).
display_ready() {
  grep -q " @/tmp/.X11-unix/X$DISPLAY_NUMBER\$" /proc/net/unix &&
    timeout 10 xdpyinfo -display ":$DISPLAY_NUMBER" > /dev/null 2>&1
}
# A process that has not ended (a zombie has).
running() {
  local state
  state=$(cut -d' ' -f3 "/proc/$1/stat" 2> /dev/null) && [ "$state" != Z ]
}
# Xvfb takes the display's own lock file (given -displayfd it takes none, and nothing kept a
# server that is not a test's off the number), and the display is ready once an X client
# connects, not when the server says so. With -noreset, as a server resets when its last client
# leaves and drops a client that connects meanwhile: the check's client, an xdotool or xprop, then
# took the program's connection down with them. A number whose server ends or stays silent is
# given up for another, three times at most. The screen is 1920x1080 unless SCREEN says
# otherwise (WIDTHxHEIGHT).
start_display() {
  local attempt end
  for ((attempt = 0; attempt < 3; attempt++)); do
    take_display_number
    Xvfb ":$DISPLAY_NUMBER" -screen 0 "${SCREEN:-1920x1080}x24" -nolisten tcp -noreset \
      > "$WORK/xvfb.out" 2>&1 &
    XVFB=$!
    end=$((SECONDS + 20 * ${ORVALEN_HANG_GUARD_STRETCH:-1}))
    while running "$XVFB" && [ $SECONDS -lt $end ]; do
      if display_ready; then
        PIDS+=($XVFB)
        export DISPLAY=:$DISPLAY_NUMBER
        return 0
      fi
      sleep 0.1
    done
    note "no display on :$DISPLAY_NUMBER: $(tail -n 3 "$WORK/xvfb.out" | tr '\n' ' ')"
    stop_processes 5 "$XVFB"
  done
  fail "Xvfb starts"
}

# The zone server: start_server LOGNAME [PORT]; sets PORT and SERVER (its process).
start_server() {
  [ -f "$WORK/accounts.json" ] || cat > "$WORK/accounts.json" << 'JSON'
{"zones": [{"id": 7, "name": "demo"}],
 "accounts": [
   {"user": "pilot1", "zone": "demo", "userid": 12, "role": "pilot", "password": "secret"},
   {"user": "robot1", "zone": "demo", "userid": 5, "role": "robot", "location": "lab",
    "password": "beep"}],
 "ice": {"stun": "stun:127.0.0.1:9"}}
JSON
  "$BUILD/tools/devserver/devserver" --config "$WORK/accounts.json" ${2:+--port "$2"} \
    > "$WORK/$1.log" 2>&1 &
  SERVER=$!
  PIDS+=($SERVER)
  wait_for "the server listens" 20 has_line "$1" "listening 127.0.0.1:"
  PORT=$(sed -n 's/^listening 127.0.0.1:\([0-9]*\)$/\1/p' "$WORK/$1.log")
}

# The simulated robot as start_robot starts it, each of its lines also kept in WORK/robot-times.out
# led by the moment the robot printed it (a data line: when the text arrived), on the machine's
# monotonic clock as the program's stamped log (ORVALEN_STAMPED_LOG).
start_stamped_robot() {
  SIMROBOT_PASSWORD=beep "$BUILD/tools/simrobot/Dessmar-simrobot" --server 127.0.0.1 --port "$PORT" \
    --zone demo --user robot1 --timeout 120 --local-address 127.0.0.1 --stamp "$@" \
    > >(while IFS=" " read -r stamp line; do
          printf '%s %s\n' "$stamp" "$line" >> "$WORK/robot-times.out"
          printf '%s\n' "$line" >> "$WORK/robot.log"
        done) 2>&1 &
  ROBOT=$!
  PIDS+=($ROBOT)
  wait_for "the robot signs in" 20 has_line robot "signedin 7 5"
}

# Calls the robot (started by start_stamped_robot) and times the start of its voice, in ms from
# the moment the robot has the program's answer: VOICE_STREAM_MS when the program's playout stream
# appeared on the sound server, VOICE_SOUND_MS when its first sound came out of the sink
# (tools/voicestart), PICTURES_MS when the robot's main camera first showed on a screenshot (taken
# one after the other); each empty when it never came.
call_robot_timing_voice() {
  local out=$WORK/voicestart.$RANDOM answers answered stream sound pictures="" vs
  "$BUILD/tools/voicestart/voicestart" --seconds 20 > "$out" &
  vs=$!
  PIDS+=($vs)
  answers=$(grep -c " answer" "$WORK/robot-times.out" || true)
  call_robot
  answered=$(grep " answer" "$WORK/robot-times.out" | sed -n "$((answers + 1))p" | awk '{ print $1 }')
  for _ in $(seq 1 200); do
    if robot_cameras_shown 2> /dev/null; then
      pictures=$("$BUILD/tools/voicestart/voicestart" --now)
      break
    fi
  done
  wait "$vs" || true
  stream=$(awk '$1 == "stream" { print $2 }' "$out")
  sound=$(awk '$1 == "sound" { print $2 }' "$out")
  ms_after() { [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", (b - a) * 1000 }'; }
  VOICE_STREAM_MS=$(ms_after "$answered" "$stream" || true)
  VOICE_SOUND_MS=$(ms_after "$answered" "$sound" || true)
  PICTURES_MS=$(ms_after "$answered" "$pictures" || true)
}

# The simulated robot, logging to WORK/robot.log, with further switches of its own. ROBOT_USER
# names another robot account of the zone, ROBOT_LOG another log, ROBOT_TIMEOUT a longer life.
start_robot() {
  local user=${ROBOT_USER:-robot1} log=${ROBOT_LOG:-robot}
  SIMROBOT_PASSWORD=beep "$BUILD/tools/simrobot/Dessmar-simrobot" --server 127.0.0.1 --port "$PORT" \
    --zone demo --user "$user" --timeout "${ROBOT_TIMEOUT:-120}" --local-address 127.0.0.1 "$@" \
    > "$WORK/$log.log" 2>&1 &
  ROBOT=$!
  PIDS+=($ROBOT)
  wait_for "the robot $user signs in" 20 has_line "$log" "signedin 7 "
}

# A private sound server: a null sink "speaker" and, as the microphone, a sine source "mic" of
# MIC_HZ; the program reaches it through PULSE_SERVER and nothing else can. With "suspends", its
# sinks suspend after a second with nothing playing, as the server's default configuration has
# them do (after five).
start_sound_server() {
  local dir=$WORK/pulse suspends=()
  [ "${1:-}" = suspends ] && suspends=(--load="module-suspend-on-idle timeout=1")
  mkdir -p "$dir"
  env -i PATH=/usr/bin:/bin HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/cfg" \
    PULSE_RUNTIME_PATH="$dir/rt" PULSE_STATE_PATH="$dir/st" \
    timeout 30 pulseaudio -D -n --exit-idle-time=-1 --use-pid-file=yes --disable-shm=yes \
    --log-target=stderr --log-level=error \
    --load="module-null-sink sink_name=speaker" \
    --load="module-sine-source source_name=mic frequency=$MIC_HZ" \
    --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/native" "${suspends[@]}" \
    2> "$WORK/pulse.out" || fail "the sound server does not start"
  wait_for "the sound server writes its process id" 10 test -s "$dir/rt/pid"
  PULSE_PID=$(cat "$dir/rt/pid")
  export PULSE_SERVER=unix:$dir/native
  timeout 20 pactl set-default-sink speaker > /dev/null &&
    timeout 20 pactl set-default-source mic > /dev/null ||
    fail "the sound server takes no settings"
}

# The program, with its configuration in a data folder of its own; PROGRAM_CONFIG adds members to
# it ('"run_mode_debug": 1').
start_program() {
  mkdir -p "$WORK/data/Brenmor"
  printf '{"rsserver": "127.0.0.1", "rsport": 1, "zsserver": "127.0.0.1", "zsport": %s%s}\n' "$PORT" \
    "${PROGRAM_CONFIG:+, $PROGRAM_CONFIG}" > "$WORK/data/Brenmor/orvalen.cfg"
  # Under AddressSanitizer the program's exit would fail on the display libraries' process-long
  # caches (some in modules already unloaded, so no suppression can name them); our own code's
  # leaks are checked by the unit tests.
  ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
    XDG_DATA_HOME=$WORK/data ORVALEN_SYNTHETIC_CAMERAS=1 "$PROGRAM" > "$WORK/app.log" 2>&1 &
  APP=$!
  PIDS+=($APP)
}

# The ids of the windows xdotool search finds with ARGS. A window destroyed while the search reads
# it (the program's own short-lived windows come and go at start) kills xdotool with an X error and
# an empty answer, which is not "no such window": the search is then made again, for up to 2 s.
# Only window ids are printed (xdotool may print its own failures among them), and no search waits long.
search_windows() {
  local out attempt
  for ((attempt = 0; attempt < 40; attempt++)); do
    out=$(timeout 10 xdotool search "$@" 2>&1) && break
    [[ $out == *"X Error"* ]] || break
    sleep 0.05
  done
  grep -E '^[0-9]+$' <<< "$out" || true
}
# A window of the program by its title; asking about a window that has just gone fails, and no
# question waits long.
window() {
  local w
  for w in $(search_windows --name .); do
    [ "$(timeout 5 xdotool getwindowname "$w" 2> /dev/null)" = "$1" ] && { echo "$w"; return 0; }
  done
  return 1
}
visible() { search_windows --onlyvisible --name . | grep -qx "$1"; }
# True when the command given fails: for wait_for, which takes a command and not a "!".
not() { ! "$@"; }
# X Y of a window's top-left corner.
origin() { xdotool getwindowgeometry --shell "$1" | sed -n 's/^[XY]=//p' | tr '\n' ' '; }
# Clicks at a point of a window (its own coordinates).
click_at() {
  local o
  read -r -a o <<< "$(origin "$1")"
  xdotool mousemove $((o[0] + $2)) $((o[1] + $3)) sleep 0.2 click 1
}
# The window has the keyboard focus.
focused() { [ "$(xdotool getwindowfocus 2> /dev/null)" = "$1" ]; }
# A key pressed in the main window.
press() {
  xdotool windowfocus --sync "$MAIN"
  xdotool key "$1"
}

# At least N pixels of the text colour in the login window's password field: its caret once it
# has the focus, a star per character besides.
password_shows() { [ "$(count_colour "$LOGIN" 252 272 340 30 F2F4F7 40)" -ge "$1" ]; }
account_shows() { [ "$(count_colour "$LOGIN" 252 221 340 30 F2F4F7 40)" -ge "$1" ]; }

# Signs in through the login window as pilot1 and waits for the robot list; the login is looked
# for in the server log named SERVERLOG. Sets LOGIN and MAIN. With "tab" as the second argument
# the keyboard alone goes from field to field: the account field has the focus when the window
# opens, and Tab takes it to the password field, the keys following at once.
sign_in() {
  local shot_file=$1 how=${2:-click} before
  before=$(count_lines "$SERVERLOG" "^login pilot1 12")
  wait_for "the login window" 30 window "登录界面"
  LOGIN=$(window "登录界面")
  wait_for "the login window shows" 10 visible "$LOGIN"
  [ -n "$shot_file" ] && shot "$shot_file"
  xdotool windowfocus --sync "$LOGIN"
  if [ "$how" = tab ]; then
    xdotool key ctrl+a type --delay 20 "pilot1@demo"
    xdotool key Tab key ctrl+a BackSpace type --delay 20 "secret"
    # The stars are counted as the click path sees them, with the pointer over the field (its
    # lighter background lets more of their edges count); a move, no click.
    local o
    read -r -a o <<< "$(origin "$LOGIN")"
    xdotool mousemove $((o[0] + 424)) $((o[1] + 287))
  else
    click_at "$LOGIN" 424 236   # the account field
    # As for the password below: the keys wait for the field's caret, or a slow program (under a
    # sanitizer, on a loaded machine) loses them to the focus its click moves.
    wait_for "the account field takes the focus" 20 account_shows 8
    xdotool key ctrl+a
    xdotool type --delay 20 "pilot1@demo"
    click_at "$LOGIN" 424 287   # the password field
    # Keys read before the program has handled that click are lost when the focus moves (on a
    # loaded machine they come in one batch with it), so the typing waits for the field's caret
    # and the login for the field's six stars (seven pixels each).
    wait_for "the password field takes the focus" 20 password_shows 8
    xdotool key ctrl+a BackSpace
    xdotool type --delay 20 "secret"
  fi
  wait_for "the password field shows the password" 20 password_shows 55
  click_at "$LOGIN" 424 410   # the login button
  wait_for "the server takes the login" 20 more_lines "$SERVERLOG" "^login pilot1 12" "$before"
  wait_for "the main window" 20 window "Mardolex_MainWnd"
  MAIN=$(window "Mardolex_MainWnd")
  wait_for "the robot list shows" 20 visible "$MAIN"
}

# Calls the robot from the list (hover its plate, press its call button) and waits until the
# robot has the program's answer.
call_robot() {
  local knocks answers
  knocks=$(count_lines robot "^knock 12")
  answers=$(count_lines robot "^answer")
  click_at "$MAIN" 241 209 || true
  xdotool mousemove_relative 1 1
  sleep 0.3
  click_at "$MAIN" 241 209
  wait_for "the robot is knocked at" 20 more_lines robot "^knock 12" "$knocks"
  wait_for "the robot has our answer" 30 more_lines robot "^answer" "$answers"
}

# A call with a single click: the pointer comes to rest on the robot's plate, which shows its
# call button, and one press of that button knocks at the robot. A click the program misses is not
# made good by a second.
call_robot_with_one_click() {
  local knocks answers o
  knocks=$(count_lines robot "^knock 12")
  answers=$(count_lines robot "^answer")
  read -r -a o <<< "$(origin "$MAIN")"
  xdotool mousemove $((o[0] + 241)) $((o[1] + 209))
  sleep 0.5  # the plate shows its button on the next frame; nothing reports it
  xdotool click 1
  wait_for "the robot is knocked at with one click" 20 more_lines robot "^knock 12" "$knocks"
  wait_for "the robot has our answer" 30 more_lines robot "^answer" "$answers"
}

# The drive panel's stop button, red, at the scene's bottom right.
drive_panel_shown() {
  local o r g b
  read -r -a o <<< "$(origin "$MAIN")"
  read -r r g b <<< "$(rgb $((o[0] + W - 76)) $((o[1] + H - 24)))"
  [ "$r" -gt 150 ] && [ "$g" -lt 120 ]
}
# The operator's own camera (the synthetic camera's grey bars) in the local panel at the top
# right.
local_camera_shown() {
  local o x levels
  read -r -a o <<< "$(origin "$MAIN")"
  levels=$(pixel $(for x in 20 50 80 110 140 170; do echo $((o[0] + W - 254 + x)) $((o[1] + 100)); done) |
           sort -u | wc -l)
  [ "$levels" -ge 3 ]
}

# Hangs up with Esc and waits until the robot hears it.
hang_up() {
  local before
  before=$(count_lines robot "^(exit|session-ended|operator-gone)")
  press Escape
  wait_for "the robot hears the hang-up" 20 more_lines robot "^(exit|session-ended|operator-gone)" "$before"
  local start=$SECONDS
  wait_for "the robot list comes back" 20 list_shown
  note "back at the list $((SECONDS - start)) s after the robot heard the hang-up"
}
# The robot list: no drive panel, and the list's dark background where the session shows the
# robot's main camera.
list_shown() {
  local o r g b
  drive_panel_shown && return 1
  read -r -a o <<< "$(origin "$MAIN")"
  read -r r g b <<< "$(rgb $((o[0] + 600)) $((o[1] + 600)))"
  [ $((r + g + b)) -lt 200 ]
}

# Signs out with Esc on the list, then closes the program with the login window's close box and
# waits for it to end well.
sign_out_and_close() {
  local shot_file=$1 end
  press Escape
  wait_for "the login window comes back" 20 visible "$LOGIN"
  sleep 0.5  # drawn on the next frame; nothing reports it
  [ -n "$shot_file" ] && shot "$shot_file"
  click_at "$LOGIN" 829 15   # the login window's close box
  end=$((SECONDS + 20))
  while kill -0 "$APP" 2> /dev/null; do
    [ $SECONDS -lt $end ] || fail "the program does not end"
    sleep 0.1
  done
  wait "$APP" || fail "the program ended with an error"
}

# The robot's cameras in their places, from their test patterns: the main camera's bars across the
# main video (eight bands of rising brightness, tinted red), the explore camera's bars down the
# explore panel under it (rising brightness downward, tinted blue). The main video is 4:3 and
# left-aligned, or with "wide" (a picture wider than 4:3) as wide as the window.
robot_cameras_shown() {
  local o mw y lum=() p r g b i x last
  read -r -a o <<< "$(origin "$MAIN")"
  mw=$((4 * (H - 25) / 3))
  y=150
  if [ "${1:-}" = wide ]; then
    mw=$W
    y=250  # below the operator's panel, which a wide picture may make taller
  fi
  last=-1
  for p in $(pixel $(for i in 0 1 2 3 4 5 6 7; do echo $((o[0] + (2 * i + 1) * mw / 16)) $((o[1] + y)); done)); do
    r=$((16#${p:0:2})) g=$((16#${p:2:2})) b=$((16#${p:4:2}))
    [ "$r" -gt "$b" ] || return 1
    [ $((r + g + b)) -gt $((last + 15)) ] || return 1
    last=$((r + g + b))
  done
  # The explore video: 320 by 240 inside its frame, centred under the main video.
  x=$((o[0] + mw / 2 - 161 + 30))
  last=-1
  for p in $(pixel $(for i in 1 2 3 4 5 6 7; do echo "$x" $((o[1] + H - 241 + 30 * i + 15)); done)); do
    r=$((16#${p:0:2})) g=$((16#${p:2:2})) b=$((16#${p:4:2}))
    [ "$b" -gt "$r" ] || return 1
    [ $((r + g + b)) -gt $((last + 15)) ] || return 1
    last=$((r + g + b))
  done
}

# The status line's text, drawn orange red over the main video: how many of its pixels show.
status_pixels() { count_colour "$MAIN" $((4 * (H - 25) / 6 - 208)) 27 416 48 FF4500 60; }
status_clear() { [ "$(status_pixels)" -lt 5 ]; }
# A text is drawn whose pixel count differs clearly from COUNT (the drive texts differ by ~90).
status_differs() {
  local now
  now=$(status_pixels)
  [ "$now" -gt 40 ] && [ $(((now - $1) * (now - $1))) -gt 900 ]
}

# The login window's tip line shows a text in its error red.
login_tip_shown() { [ "$(count_colour "$LOGIN" 180 340 490 50 E5484D 50)" -gt 40 ]; }

# A file holds at least N bytes.
has_bytes() { [ -f "$1" ] && [ "$(stat -c %s "$1")" -ge "$2" ]; }
# Records SECONDS of what the program plays (the speaker's monitor) into FILE, raw.
record_speaker() {
  local rec
  parec -d speaker.monitor --raw --format=s16le --rate=48000 --channels=1 > "$2" &
  rec=$!
  PIDS+=($rec)
  wait_for "the speaker's monitor records" $(($1 + 10)) has_bytes "$2" $(($1 * 96000))
  stop_processes 5 "$rec"
}
# Each of the tones leads at least MIN 50 ms blocks of a recording: tones_heard MIN FILE
# [--raw] HZ...; prints what tonecheck found.
tones_heard() {
  local min=$1 result
  shift
  result=$("$BUILD/tools/tonecheck/tonecheck" "$@") || return 1
  echo "$result" | tr '\n' ' '
  echo
  echo "$result" | awk -v min="$min" 'NR > 1 && $2 < min { bad = 1 } END { exit bad }'
}

# A window manager on the display (openbox, with a settings folder of its own), as on a desktop:
# it frames, stacks and focuses the program's windows. Skipped (77) when it is not installed.
start_window_manager() {
  command -v openbox > /dev/null || { echo "skipped: no openbox"; exit $SKIP; }
  mkdir -p "$WORK/wm"
  HOME=$WORK/wm XDG_CONFIG_HOME=$WORK/wm openbox --sm-disable > "$WORK/openbox.log" 2>&1 &
  PIDS+=($!)
  wait_for "the window manager runs" 20 window_manager_running
}
# A whole run with the window manager: the display, openbox, the server, the robot signed in and
# the program started.
start_session_with_window_manager() {
  begin_run
  start_display
  start_window_manager
  start_server dev
  start_robot
  start_program
}
window_manager_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }

# The frame the window manager draws around a window: "LEFT RIGHT TOP BOTTOM" in pixels.
frame_extents() {
  xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= *//p' | tr -d ','
}
# The window carries no title bar of the window manager's (a border of a pixel or two may stay).
no_title_bar() {
  local e
  read -r -a e <<< "$(frame_extents "$1")"
  [ "${#e[@]}" -eq 4 ] && [ "${e[2]}" -lt 5 ]
}
# W H of a window.
size_of() { xdotool getwindowgeometry --shell "$1" | sed -n 's/^\(WIDTH\|HEIGHT\)=//p' | tr '\n' ' '; }
has_size() { [ "$(size_of "$1")" = "$2 $3 " ]; }
# The window manager's stacking order, bottom to top, as decimal window ids.
stacking() {
  local id
  for id in $(xprop -root _NET_CLIENT_LIST_STACKING | sed -n 's/.*# //p' | tr -d ','); do
    echo $((id))
  done
}
# The first window is stacked above the second.
stacked_above() {
  local upper lower
  upper=$(stacking | grep -nx "$1" | cut -d: -f1)
  lower=$(stacking | grep -nx "$2" | cut -d: -f1)
  [ -n "$upper" ] && [ -n "$lower" ] && [ "$upper" -gt "$lower" ]
}

# The toolkit's message box: its dark face, its blue button and its text drawn, all three.
box_drawn() {
  [ "$(count_colour "$1" 0 0 360 168 2B323A 6)" -gt 20000 ] &&
    [ "$(count_colour "$1" 250 120 110 48 2D8CFF 20)" -gt 1500 ] &&
    [ "$(count_colour "$1" 0 32 360 88 E5484D 60)" -gt 30 ]
}
# The box tells the window manager whose it is and that it is modal.
box_is_modal_for() {
  xprop -id "$1" WM_TRANSIENT_FOR | grep -q "window id # $(printf '0x%x' "$2")$" &&
    xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_MODAL
}

# The error box of a session that broke off: drawn on its first map, with its text, above the
# main window and still above it after a click on that window; its button closes it. STEP names
# the shots. Given a KEY, the box is closed with that key instead, pressed as soon as the box shows
# and with nothing clicked.
check_error_box() {
  local step=$1 key=${2:-} box
  # The robot's silence ends the session after about a minute.
  wait_for "the error box opens" 90 window "错误"
  box=$(window "错误")
  wait_for "the error box shows" 10 visible "$box"
  # Drawn without anything forcing it to be: no pointer moves, no other window changes.
  if ! wait_for_quietly 5 box_drawn "$box"; then
    shot "$OUT/$step-box-undrawn.png"
    fail "the error box is not drawn"
  fi
  shot "$OUT/$step-error-box.png"
  box_is_modal_for "$box" "$MAIN" || fail "the error box does not say it is modal for the main window"
  stacked_above "$box" "$MAIN" ||
    fail "the error box ($box) is not stacked above the main window ($MAIN): $(stacking | tr '\n' ' ')"
  if [ -n "$key" ]; then
    xdotool key "$key"
    wait_for "the error box closes with $key" 10 not visible "$box"
    return 0
  fi
  # A click on the main window (beside the box) leaves the box on top, still drawn.
  click_at "$MAIN" 100 650
  sleep 0.5  # the window manager restacks on the click, if it does; nothing reports it
  stacked_above "$box" "$MAIN" || fail "a click on the main window puts the error box behind it"
  box_drawn "$box" || fail "the error box is no longer drawn after a click on the main window"
  shot "$OUT/$step-error-box-after-click.png"
  # Its button, with the pointer.
  click_at "$box" 304 144
  wait_for "the error box closes" 10 not visible "$box"
}

# Full screen with the S key and back, then with the side bar's button and back: the window fills
# the screen without a frame, returns to its size with its own caption only, and the button shows
# the state. STEP names the shots.
check_full_screen() {
  local step=$1 sw sh
  read -r sw sh <<< "$(xdotool getdisplaygeometry)"
  no_title_bar "$MAIN" || fail "the main window has the window manager's title bar before full screen"
  press s
  wait_for "the window fills the screen" 10 has_size "$MAIN" "$sw" "$sh"
  sleep 0.5  # the scene is drawn anew at the new size; nothing reports it
  shot "$OUT/$step-full-screen.png"
  press s
  wait_for "the window returns to its size" 10 has_size "$MAIN" "$W" "$H"
  no_title_bar "$MAIN" || fail "after full screen the main window has the window manager's title bar"
  wait_for "the robot's cameras show again" 10 robot_cameras_shown
  shot "$OUT/$step-full-screen-left.png"
  # The side bar's button, twice.
  click_at "$MAIN" $((W - 26)) 53
  wait_for "the button fills the screen" 10 has_size "$MAIN" "$sw" "$sh"
  sleep 0.5
  click_at "$MAIN" $((sw - 26)) 28
  wait_for "the button returns the window to its size" 10 has_size "$MAIN" "$W" "$H"
  no_title_bar "$MAIN" || fail "after the button's full screen the main window has a title bar"
}
