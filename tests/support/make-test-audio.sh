#!/bin/sh
# Makes, in $1, the audio the tests play and hear (nothing is checked in):
#   phrase.wav        "what is the capital of france", spoken by espeak-ng
#   phrase16k.raw     2 s of silence, the phrase, 3 s of silence: 16 kHz s16le mono, what the
#                     microphone hears through SDL's disk driver
#   silence16k.raw    5 s of digital silence in the same format
#   reply.mp3         a short spoken reply, MP3 (24 kHz mono, like the speech service's)
#   long.mp3          8 s of a tone in the same format
set -eu
dir=$1
mkdir -p "$dir"
cd "$dir"
espeak-ng -w phrase.wav "what is the capital of france"
sox -n -r 16000 -c 1 -b 16 -e signed-integer lead.wav trim 0 2
sox -n -r 16000 -c 1 -b 16 -e signed-integer tail.wav trim 0 3
sox phrase.wav -r 16000 -c 1 -b 16 -e signed-integer phrase16k.wav
sox lead.wav phrase16k.wav tail.wav -t raw -r 16000 -c 1 -b 16 -e signed-integer phrase16k.raw
sox -n -r 16000 -c 1 -b 16 -e signed-integer -t raw silence16k.raw trim 0 5
espeak-ng -w reply.wav "Paris, obviously."
sox reply.wav -r 24000 -c 1 reply24k.wav
lame --quiet -b 48 reply24k.wav reply.mp3
rm -f lead.wav tail.wav phrase16k.wav reply24k.wav
# A reply still playing when a test presses STOP or >>BACK.
sox -n -r 24000 -c 1 -b 16 long.wav synth 8 sine 330 vol 0.3
lame --quiet -b 48 long.wav long.mp3
rm -f long.wav
