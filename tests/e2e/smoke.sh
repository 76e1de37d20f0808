#!/bin/sh
# Smoke test of the real program in a virtual X server, with the three services faked on
# 127.0.0.1 and SDL's disk driver for the microphone and the speakers:
#
#   start TovrinAI in a folder laid out like the README's (binary, TovrinAI.ico, TovrinAI.jpg),
#   press START, let it hear the test phrase, answer, type and speak the reply, take a
#   screenshot, close the window the way a window manager does while it is still busy, and
#   check that it ended at once with exit code 0 and printed what it should.
#
# Every check runs and is reported; the exit code is 1 when any failed.
#
# Needs (ctest sets them): TOVRINAI_BINARY, TOVRINAI_ASSETS, TOVRIN_TEST_CA_DIR,
# TOVRIN_TEST_AUDIO_DIR, FAKE_SERVICES, X11_CLOSE_WINDOW, TOVRIN_E2E_ARTIFACTS (screenshot,
# console output and the services' request log are left there).
set -u

here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_run_lib.sh"
in_private_xvfb "$0" "$@"
require_env TOVRINAI_BINARY TOVRINAI_ASSETS TOVRIN_TEST_CA_DIR TOVRIN_TEST_AUDIO_DIR \
    FAKE_SERVICES X11_CLOSE_WINDOW TOVRIN_E2E_ARTIFACTS

art=$TOVRIN_E2E_ARTIFACTS
mkdir -p "$art"
rm -f "$art"/smoke.png "$art"/smoke-*
work=$(mktemp -d)

cleanup() {
    kill_program
    stop_fake
    cp "$work/fake/fake-stderr.txt" "$art/smoke-fake-stderr.txt" 2>/dev/null
    cp "$work/fake/requests.jsonl" "$art/smoke-requests.jsonl" 2>/dev/null
    cp "$work/app/stdout.txt" "$art/smoke-stdout.txt" 2>/dev/null
    cp "$work/app/stderr.txt" "$art/smoke-stderr.txt" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

if ! start_fake "$here/scenarios/smoke.json" "$work/fake"; then
    fail "the fake services start"
    exit 1
fi
start_program "$work/app" "$work/fake"
if ! find_window; then
    fail "the window TovrinAI appears"
    cat "$work/app/stderr.txt" >&2
    exit 1
fi
pass "the window TovrinAI appears"
eval "$(xdotool getwindowgeometry --shell "$wid")"
check "the window is 1000x800 (is ${WIDTH}x${HEIGHT})" test "$WIDTH" -eq 1000 -a "$HEIGHT" -eq 800

click_start

# One utterance: heard, answered, spoken. Each wait is bounded and skipped once one has failed.
has_line() { grep -q "$1" "$work/app/stdout.txt"; }
logged() { grep "\"service\":\"$1\"" "$work/fake/requests.jsonl" 2>/dev/null | grep -q "$2"; }
# Sound in the last 0.1 s of the speakers' file (44.1 kHz, 16-bit stereo).
sounding() { tail -c 17640 "$work/app/out.raw" 2>/dev/null | od -An -v -tx1 | grep -q '[1-9a-f]'; }
heard=false
if wait_for 40 has_line '^Kalvex:'; then
    pass "a reply is printed (Kalvex:)"
    if wait_for 15 logged tts '"event":"synthesis"'; then
        pass "the reply is sent for synthesis"
        if wait_for 10 sounding; then
            heard=true
        fi
    else
        fail "the reply is sent for synthesis"
    fi
else
    fail "a reply is printed (Kalvex:) within 40 s"
fi
check "the reply is heard on the speakers" $heard
import -window root "$art/smoke.png"

# Closing the window ends the program at once, busy as it is.
close_and_time "$work/app"

# What it printed, and what the services were asked.
check "stdout begins with RUNNING UPDATED CODE" \
    test "$(head -n 1 "$work/app/stdout.txt")" = "RUNNING UPDATED CODE"
check "START printed: started: False thread alive: None" \
    grep -qx 'started: False thread alive: None' "$work/app/stdout.txt"
check "the phrase is printed: YOU: what is the capital of france" \
    grep -qx 'YOU: what is the capital of france' "$work/app/stdout.txt"
check "the reply is printed: Kalvex: Paris, obviously." \
    grep -qx 'Kalvex: Paris, obviously.' "$work/app/stdout.txt"
check "the phrase was uploaded as FLAC at its own rate and understood" \
    logged speech '"answer":"200".*"transcript":"what is the capital of france"'
check "the chat request carried the phrase" \
    logged chat '"content":"what is the capital of france"'
check "the reply was sent for synthesis" logged tts '"text":"Paris, obviously."'
if grep -q '"problems":\["' "$work/fake/requests.jsonl"; then
    fail "the requests look like the real clients' (see problems in smoke-requests.jsonl)"
    grep '"problems":\["' "$work/fake/requests.jsonl" | sed 's/.*\("problems":\[[^]]*\]\).*/    \1/'
else
    pass "the requests look like the real clients'"
fi

echo "smoke: $failures failed; screenshot, console and request log in $art"
[ "$failures" -eq 0 ]
