#!/bin/sh
# Makes, in $1, the "speech" of the fast-mode tests: MP3s like the voice's (24 kHz mono,
# 48 kbit/s), each a 440 Hz tone between 0.1 s of silence on either side, so that each sentence
# is told from the others by its length in what the speakers play:
#   tone-500.mp3 ... tone-900.mp3   tones of 0.5 s to 0.9 s, in steps of 0.1 s
#   tone-1000.mp3                   a tone of 1 s
set -eu
dir=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$dir"
for ms in 500 600 700 800 900 1000; do
    seconds=$(awk -v ms="$ms" 'BEGIN { printf "%.1f", ms / 1000 }')
    sox -n -r 24000 -c 1 -b 16 "$tmp/tone.wav" synth "$seconds" sine 440 vol 0.5 pad 0.1 0.1
    lame --quiet -b 48 "$tmp/tone.wav" "$tmp/tone-$ms.mp3"
    mv "$tmp/tone-$ms.mp3" "$dir/tone-$ms.mp3"
done
