#!/usr/bin/env bash
# Makes the two sounds of the main window from sox tones, encoded with lame.
#   ringbell.mp3: the ring while a robot is being called; a soft two-tone chime every 2 s for 36 s,
#                 longer than the 30 s a call may ring.
#   du.mp3:       the short low double beep when the robot meets an obstacle.
# Usage: make_sounds.sh OUT_DIR
set -euo pipefail
out=${1:?usage: make_sounds.sh OUT_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# One ring: two notes a major third apart with a gentle fade, then silence up to 2 s.
sox -n -r 44100 -c 1 "$work/n1.wav" synth 0.35 sine 880 sine 1760 remix 1,2 fade q 0.01 0.35 0.25 gain -9
sox -n -r 44100 -c 1 "$work/n2.wav" synth 0.55 sine 1108.73 sine 2217.46 remix 1,2 fade q 0.01 0.55 0.45 gain -9
sox -n -r 44100 -c 1 "$work/gap.wav" trim 0 1.1
sox "$work/n1.wav" "$work/n2.wav" "$work/gap.wav" "$work/ring1.wav"
sox "$work/ring1.wav" "$work/ring.wav" repeat 17
lame --quiet -m m -b 96 --resample 44.1 "$work/ring.wav" "$out/ringbell.mp3"

sox -n -r 44100 -c 1 "$work/b.wav" synth 0.12 square 330 gain -12 fade q 0.005 0.12 0.04 lowpass 2000
sox -n -r 44100 -c 1 "$work/s.wav" trim 0 0.08
sox "$work/b.wav" "$work/s.wav" "$work/b.wav" "$work/du.wav"
lame --quiet -m m -b 96 --resample 44.1 "$work/du.wav" "$out/du.mp3"
