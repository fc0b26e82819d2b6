#!/usr/bin/env bash
# Debug mode in the real program under Xvfb: with "run_mode_debug" set, a terminal window opens
# beside the login window, stays empty while the program runs, and goes when the program ends;
# without a terminal installed (a search path that has none), the program says so in one line and
# runs on. A screenshot of each step is kept in OUT_DIR.
#
#   debug_console_test.sh BUILD_DIR OUT_DIR
#
# Exit status 77 (skipped) when xterm, Xvfb or the private network is missing.
set -euo pipefail

BUILD=$1
OUT=$2
NEEDS="xterm"
source "$(dirname "$0")/session_lib.sh"
enter_private_network "$0" "$@"
begin_run
start_display
start_server dev

# The debug console's window, by the title the program gives it.
console_window() { search_windows --name "^Orvalen debug console\$" | head -n 1; }
console_shown() { [ -n "$(console_window)" ] && visible "$(console_window)"; }
not_shown() { ! console_shown; }
# What the terminal shows besides its background (white) and its cursor block: nothing written.
console_marks() {
  local c o g
  c=$(console_window)
  read -r -a o <<< "$(origin "$c")"
  g=($(xdotool getwindowgeometry --shell "$c" | sed -n 's/^\(WIDTH\|HEIGHT\)=//p'))
  # Inside its border.
  "$BUILD/tools/xshot/xshot" --count $((o[0] + 3)) $((o[1] + 3)) $((g[0] - 6)) $((g[1] - 6)) 000000 100
}
# Ends the program with the login window's close box, bounded.
close_program() {
  local end=$((SECONDS + 20))
  click_at "$LOGIN" 829 15
  while kill -0 "$APP" 2> /dev/null; do
    [ $SECONDS -lt $end ] || fail "the program does not end"
    sleep 0.1
  done
  wait "$APP" || fail "the program ended with an error"
}

# 1. Debug mode: the console opens, the program goes on to its login window.
PROGRAM_CONFIG='"run_mode_debug": 1'
start_program
wait_for "the debug console opens" 20 console_shown
wait_for "the login window" 30 window "登录界面"
LOGIN=$(window "登录界面")
wait_for "the login window shows" 10 visible "$LOGIN"
sleep 1  # the terminal draws its first frame; nothing reports it
marks=$(console_marks)
note "dark pixels in the console: $marks (its cursor block)"
[ "$marks" -lt 200 ] || fail "something is written in the debug console ($marks dark pixels)"
shot "$OUT/1-console.png"
# 2. The program ends: its console goes with it.
close_program
wait_for "the console goes with the program" 10 not_shown
shot "$OUT/2-ended.png"

# 3. No terminal on the program's search path: one line says so, and the program runs on.
mkdir -p "$WORK/bin"
ln -s "$(command -v mkdir)" "$WORK/bin/mkdir"
mv "$WORK/app.log" "$WORK/app-console.log"
PATH=$WORK/bin start_program
wait_for "the login window without a console" 30 window "登录界面"
LOGIN=$(window "登录界面")
wait_for "the login window shows" 10 visible "$LOGIN"
wait_for "the line about the missing terminal" 10 grep -q "^Orvalen: no terminal emulator" "$WORK/app.log"
[ "$(grep -c "terminal" "$WORK/app.log")" -eq 1 ] || fail "more than one line about the terminal"
console_shown && fail "a console without a terminal"
shot "$OUT/3-no-terminal.png"
close_program
echo "passed; screenshots in $OUT"
