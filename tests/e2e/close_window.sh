#!/bin/sh
# Closing the window ends the real program at once, whatever its conversation is doing: for
# each of these, start TovrinAI under Xvfb with the services faked, press START, wait until the
# worker is
#
#   listening         the microphone is open (SDL's disk driver says it reads the phrase file)
#                     and nothing has been sent for recognition yet
#   waiting for chat  the chat service got the request and holds it (scenario: chat stall)
#   synthesising      the reply is printed and the speech service holds the WebSocket upgrade
#                     (scenario: tts stall)
#
# then close the window the way a window manager does, and check exit code 0 within 2 s and no
# crash report on stderr. (Closing while a reply plays is smoke.sh's.)
#
# Every check runs and is reported; the exit code is 1 when any failed.
#
# Needs (ctest sets them): TOVRINAI_BINARY, TOVRINAI_ASSETS, TOVRIN_TEST_CA_DIR,
# TOVRIN_TEST_AUDIO_DIR, FAKE_SERVICES, X11_CLOSE_WINDOW, TOVRIN_E2E_ARTIFACTS (each state's
# console output, stderr and request log are left there, in close-<state>/).
set -u

here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_run_lib.sh"
in_private_xvfb "$0" "$@"
require_env TOVRINAI_BINARY TOVRINAI_ASSETS TOVRIN_TEST_CA_DIR TOVRIN_TEST_AUDIO_DIR \
    FAKE_SERVICES X11_CLOSE_WINDOW TOVRIN_E2E_ARTIFACTS

art=$TOVRIN_E2E_ARTIFACTS
work=$(mktemp -d)
cleanup() {
    kill_program
    stop_fake
    rm -rf "$work"
}
trap cleanup EXIT

# The states, each told by what the program and the fake have said so far.
requests() { cat "$work/$1/fake/requests.jsonl" 2>/dev/null; }
microphone_open() { grep -q 'Reading from file' "$work/$1/app/stderr.txt"; }
nothing_uploaded() { ! requests "$1" | grep -q '"service":"speech"'; }
listening() { microphone_open "$1" && nothing_uploaded "$1"; }
chat_held() { requests "$1" | grep '"service":"chat"' | grep -q '"answer":"stall"'; }
reply_printed() { grep -q '^Kalvex: ' "$work/$1/app/stdout.txt"; }
not_printed() { ! reply_printed "$1"; }
waiting_for_chat() { chat_held "$1" && not_printed "$1"; }
upgrade_held() { requests "$1" | grep '"event":"handshake"' | grep -q '"answer":"stall"'; }
synthesising() { reply_printed "$1" && upgrade_held "$1"; }

# close_in STATE SCENARIO WAIT_S: one run of the program, closed once `STATE NAME` holds.
close_in() {
    state=$1
    name=$(echo "$state" | tr _ -)
    echo "# while $(echo "$state" | tr _ ' ')"
    if ! start_fake "$here/scenarios/$2" "$work/$state/fake"; then
        fail "$name: the fake services start"
        return
    fi
    start_program "$work/$state/app" "$work/$state/fake"
    if find_window; then
        click_start
        if wait_for "$3" "$state" "$state"; then
            pass "$name: reached"
            close_and_time "$work/$state/app"
        else
            fail "$name: reached within $3 s"
        fi
    else
        fail "$name: the window TovrinAI appears"
    fi
    kill_program
    stop_fake
    rm -rf "$art/close-$name"
    mkdir -p "$art/close-$name"
    cp "$work/$state/app/stdout.txt" "$work/$state/app/stderr.txt" \
        "$work/$state/fake/requests.jsonl" "$work/$state/fake/fake-stderr.txt" \
        "$art/close-$name/" 2>/dev/null
}

# A listening attempt takes about 6 s of real time; the chat request and the synthesis come
# right after the first one.
close_in listening smoke.json 10
close_in waiting_for_chat close_chat_stall.json 30
close_in synthesising close_tts_stall.json 30

echo "close_window: $failures failed; console, stderr and request logs in $art/close-*"
[ "$failures" -eq 0 ]
