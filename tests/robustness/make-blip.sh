#!/bin/sh
# Makes $1: an MP3 of 30 ms (24 kHz mono, like the speech service's), so that a reply plays in
# about one turn of the mixer and many exchanges fit in a short test.
set -eu
out=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$(dirname "$out")"
sox -n -r 24000 -c 1 -b 16 "$tmp/blip.wav" synth 0.03 sine 440
lame --quiet -b 48 "$tmp/blip.wav" "$tmp/blip.mp3"
mv "$tmp/blip.mp3" "$out"
