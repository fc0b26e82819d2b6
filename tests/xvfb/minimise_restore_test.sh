#!/usr/bin/env bash
# The real program under Xvfb with a window manager (openbox), in a session with the simulated
# robot: the main window minimised and restored again and again, with no input at all after each
# restore. Each time the window must come back whole: the caption strip with its boxes, the side
# bar with the hang-up button and the drive panel as they were before it was minimised, not only
# the videos (which go on playing) on black.
#
#   minimise_restore_test.sh BUILD_DIR OUT_DIR gpu|software [CYCLES]
#
# The third argument is the program's present path (ORVALEN_PRESENT). Exit status 77 (skipped)
# when the private network, Xvfb, xdotool, xprop or openbox is missing.
set -euo pipefail

BUILD=$1
OUT=$2
export ORVALEN_PRESENT=$3
CYCLES=${4:-20}
NEEDS="openbox xprop"
source "$(dirname "$0")/session_lib.sh"
enter_private_network "$0" "$@"
start_session_with_window_manager

# The controls that the window must show again, in its own coordinates ("NAME X Y W H"): the
# caption strip with the minimise and close boxes, the side bar's column down to the hang-up
# button, the drive panel.
REGIONS=(
  "caption 0 0 $W 25"
  "side-bar $((W - 52)) 25 52 $((H - 145))"
  "drive-panel $((W - 150)) $((H - 120)) 150 120"
)
STEP=3  # every third pixel of each row and column of a region

# The points of every region ("NAME X Y" a line, window coordinates).
region_points() {
  local region name x y w h i j
  for region in "${REGIONS[@]}"; do
    read -r name x y w h <<< "$region"
    for ((j = y + 1; j < y + h; j += STEP)); do
      for ((i = x + 1; i < x + w; i += STEP)); do echo "$name $i $j"; done
    done
  done
}
# The colours of the points now, one a line in their order.
point_colours() {
  local o
  read -r -a o <<< "$(origin "$MAIN")"
  awk -v ox="${o[0]}" -v oy="${o[1]}" '{ print ox + $2, oy + $3 }' "$WORK/points" | xargs \
    "$BUILD/tools/xshot/xshot" --pixel
}

# The picture before minimising: the points' colours, kept only where three looks a moment apart
# agree (a control's own pixels; the text of a changing status or a video seen through a
# translucent part are left out).
take_reference() {
  local k
  for k in 1 2 3; do
    point_colours > "$WORK/look-$k"
    sleep 0.3  # the looks are apart in time on purpose: what changes between them is left out
  done
  paste -d ' ' "$WORK/points" "$WORK/look-1" "$WORK/look-2" "$WORK/look-3" |
    awk '$4 == $5 && $4 == $6 { print NR, $1, $4 }' > "$WORK/reference"
  local name count
  for region in "${REGIONS[@]}"; do
    read -r name _ <<< "$region"
    count=$(awk -v n="$name" '$2 == n' "$WORK/reference" | wc -l)
    [ "$count" -ge 100 ] || fail "too few steady pixels of the $name to compare ($count)"
  done
}
# The regions whose steady pixels differ from the reference in more than 1 in 50, with the count
# of differing and steady pixels ("NAME DIFFERING/STEADY" a line); nothing when all match.
differing_regions() {
  point_colours > "$WORK/now"
  awk 'NR == FNR { now[NR] = $1; next }
       { total[$2]++; if (now[$1] != $3) bad[$2]++ }
       END { for (n in total) if (bad[n] * 50 > total[n]) print n, bad[n] "/" total[n] }' \
    "$WORK/now" "$WORK/reference"
}
controls_as_before() { [ -z "$(differing_regions)" ]; }

# 1. A call; the scene with the robot's cameras playing.
sign_in ""
call_robot
wait_for "the data channel opens" 30 has_line robot "data-open"
wait_for "the robot's cameras show" 20 robot_cameras_shown
# The pointer rests off the window from now on: no hover changes a control, and nothing after a
# restore moves it.
xdotool mousemove 1910 1070
sleep 1  # the scene settles (the status line's text of the data channel); nothing reports it
region_points > "$WORK/points"
take_reference
shot "$OUT/1-before.png"

# 2. Minimised and restored, each restore followed by no input at all. Restores alternate between
# activating the window (as the task bar does) and mapping it.
for ((cycle = 1; cycle <= CYCLES; cycle++)); do
  xdotool windowminimize --sync "$MAIN"
  # A while minimised, as an operator leaves it: the videos' pictures go on being composed.
  sleep 0.$((2 + cycle % 4))
  if ((cycle % 2)); then
    xdotool windowactivate --sync "$MAIN"
  else
    xdotool windowmap --sync "$MAIN"
  fi
  if ! wait_for_quietly 5 controls_as_before; then
    shot "$OUT/2-restore-$cycle.png"
    fail "restore $cycle of $CYCLES: not drawn again: $(differing_regions | tr '\n' ' ')"
  fi
  ((cycle == 1)) && shot "$OUT/2-restored.png"
  robot_cameras_shown || fail "restore $cycle of $CYCLES: the robot's cameras do not show"
  note "restore $cycle of $CYCLES: drawn whole"
done

# Each exposure of the window puts its whole picture and cuts its shape again; cutting the same
# shape must not expose it anew, or the window would be drawn whole for ever.
exposures=$( (timeout 2 xev -id "$MAIN" -event expose || true) | grep -c '^Expose' || true)
[ "$exposures" -lt 5 ] || fail "the window is exposed again and again ($exposures times in 2 s)"
note "$exposures exposures in 2 s after the last restore"

# 3. The session still works: hang up, sign out, close.
hang_up
sign_out_and_close "$OUT/3-signout.png"
echo "passed; screenshots in $OUT"
