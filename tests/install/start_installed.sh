#!/bin/sh
# Starts an installed TovrinAI as the desktop menu does and checks that it behaves as a desktop
# program: `tovrinai --desktop` from a fresh home folder holding no pictures, in a private
# virtual X server, with SDL's dummy audio and every service pointed at a closed port on
# 127.0.0.1 (no network). The window must come up (so the icon was found in the installed data
# folder), START must find the picture there too, the working directory must be the private
# state folder, a colour chosen on the settings screen must be remembered, closing the window
# must end the program with exit code 0, and nothing may land in the home folder itself.
#
#   start_installed.sh BINARY          (X11_CLOSE_WINDOW: the x11_close_window helper)
#
# Every check runs and is reported; the exit code is 1 when any failed.
set -u

here=$(cd "$(dirname "$0")" && pwd)
. "$here/../e2e/xvfb_run_lib.sh"
in_private_xvfb "$0" "$@"
require_env X11_CLOSE_WINDOW
binary=${1:?usage: start_installed.sh BINARY}

work=$(mktemp -d)
home=$work/home
mkdir -p "$home"
cleanup() {
    kill_program
    rm -rf "$work"
}
trap cleanup EXIT

# As a menu starts it: the home folder as working directory and a bare environment.
(
    cd "$home" || exit
    env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" \
        XDG_RUNTIME_DIR="$work" \
        SDL_AUDIODRIVER=dummy \
        TOVRINAI_CHAT_URL=https://127.0.0.1:9/openai/v1/chat/completions \
        TOVRINAI_SPEECH_URL=https://127.0.0.1:9/speech-api/v2/recognize \
        TOVRINAI_TTS_URL=wss://127.0.0.1:9/consumer/speech/synthesize/readaloud/edge/v1 \
        "$binary" --desktop >"$work/stdout.txt" 2>"$work/stderr.txt" </dev/null &
    echo $! >"$work/app.pid"
    wait $!
    echo $? >"$work/app.rc"
) &
wait_for 5 test -s "$work/app.pid"
app_pid=$(cat "$work/app.pid")

if ! find_window; then
    fail "the window comes up"
    sed 's/^/    stderr: /' "$work/stderr.txt"
    exit 1
fi
pass "the window comes up (the icon came from the installed data folder)"

state=$home/.local/state/tovrinai
check "the working directory is $state" test "$(readlink "/proc/$app_pid/cwd")" = "$state"
check "the state folder is private (mode 700)" test "$(stat -c %a "$state")" = 700

click_start
check "START shows the picture from the installed data folder" \
    wait_for 5 grep -q '^started: False thread alive: None$' "$work/stdout.txt"
sleep 0.5
check "no picture is missing" sh -c "! grep -q 'cannot read the picture' '$work/stderr.txt'"

# >>BACK on the running screen and SETTINGS on the home one sit at the same place (a second
# move there with --sync would wait for a motion that never comes).
xdotool mousemove --sync 860 690 click 1
sleep 0.3
xdotool click 1
sleep 0.3
xdotool mousemove --sync 80 365 click 1 # Blue
check "a colour chosen is remembered (remember is on with --desktop)" \
    wait_for 5 grep -q '^reply_colour = #0004ff$' "$state/choices.conf"

close_and_time "$work"
check "nothing landed in the home folder but the state folder" \
    sh -c "! ls -A '$home' | grep -v -e '^\.local$' -e '^\.cache$' | grep -q ."
check "no speech file or picture anywhere in the home folder" \
    sh -c "! find '$home' -name voice.mp3 -o -name 'TovrinAI.*' | grep -q ."

[ "$failures" -eq 0 ]
