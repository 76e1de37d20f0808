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

if [ -z "${TOVRIN_SMOKE_IN_XVFB:-}" ]; then
    # A private X server: never the user's display.
    exec env TOVRIN_SMOKE_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
        sh "$0" "$@"
fi

for var in TOVRINAI_BINARY TOVRINAI_ASSETS TOVRIN_TEST_CA_DIR TOVRIN_TEST_AUDIO_DIR \
    FAKE_SERVICES X11_CLOSE_WINDOW TOVRIN_E2E_ARTIFACTS; do
    eval "value=\${$var:-}"
    if [ -z "$value" ]; then
        echo "smoke: $var is not set (run it through ctest)" >&2
        exit 2
    fi
done

here=$(cd "$(dirname "$0")" && pwd)
art=$TOVRIN_E2E_ARTIFACTS
mkdir -p "$art"
rm -f "$art"/smoke.png "$art"/smoke-*
work=$(mktemp -d)
fake_pid=""
app_pid=""
failures=0

cleanup() {
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
    [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null
    for f in stdout stderr fake-stderr; do
        [ -f "$work/$f.txt" ] && cp "$work/$f.txt" "$art/smoke-$f.txt"
    done
    rm -rf "$work"
}
trap cleanup EXIT

pass() { echo "ok   - $1"; }
fail() { echo "FAIL - $1"; failures=$((failures + 1)); }
check() {  # description, then a command that succeeds when the check holds
    what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds or time runs out.
wait_for() {
    limit=$(($(now_ms) + $1 * 1000))
    shift
    until "$@"; do
        [ "$(now_ms)" -ge "$limit" ] && return 1
        sleep 0.1
    done
}

# The services.
"$FAKE_SERVICES" --scenario "$here/scenarios/smoke.json" --ready "$work/ports.json" \
    --log "$art/smoke-requests.jsonl" >/dev/null 2>"$work/fake-stderr.txt" </dev/null &
fake_pid=$!
if ! wait_for 10 test -s "$work/ports.json"; then
    fail "the fake services start"
    cat "$work/fake-stderr.txt" >&2
    exit 1
fi
port() { sed -n "s/.*\"$1\":\([0-9]*\).*/\1/p" "$work/ports.json"; }

# The program's folder, as the README's run command lays it out.
mkdir "$work/app"
cp "$TOVRINAI_BINARY" "$work/app/tovrinai"
cp "$TOVRINAI_ASSETS/TovrinAI.ico" "$TOVRINAI_ASSETS/TovrinAI.jpg" "$work/app/"
# The program's pid and, once it has ended, its exit code, written by the subshell that
# waits for it (a test on the pid alone cannot tell an exited, unreaped process from a live one).
(
    cd "$work/app" || exit
    env QT_QPA_PLATFORM=xcb \
        TOVRINAI_CHAT_URL="https://127.0.0.1:$(port chat)/openai/v1/chat/completions" \
        TOVRINAI_SPEECH_URL="https://127.0.0.1:$(port speech)/speech-api/v2/recognize" \
        TOVRINAI_TTS_URL="wss://127.0.0.1:$(port tts)/consumer/speech/synthesize/readaloud/edge/v1" \
        TOVRINAI_CA_FILE="$TOVRIN_TEST_CA_DIR/ca.pem" \
        GROQ_API_KEY=gsk_FakeKeyForTheSmokeTest000000000000000000000000000000 \
        SDL_AUDIODRIVER=disk \
        SDL_DISKAUDIOFILEIN="$TOVRIN_TEST_AUDIO_DIR/phrase16k.raw" \
        SDL_DISKAUDIOFILE="$work/out.raw" \
        ./tovrinai >"$work/stdout.txt" 2>"$work/stderr.txt" </dev/null &
    echo $! >"$work/app.pid"
    wait $!
    echo $? >"$work/app.rc"
) &
wait_for 5 test -s "$work/app.pid"
app_pid=$(cat "$work/app.pid")

# The window: titled TovrinAI, 1000x800, at (0,0) as there is no window manager.
wid=$(timeout 15 xdotool search --sync --onlyvisible --name '^TovrinAI$' 2>/dev/null | head -n 1)
if [ -z "$wid" ]; then
    fail "the window TovrinAI appears"
    cat "$work/stderr.txt" >&2
    exit 1
fi
pass "the window TovrinAI appears"
eval "$(xdotool getwindowgeometry --shell "$wid")"
check "the window is 1000x800 (is ${WIDTH}x${HEIGHT})" test "$WIDTH" -eq 1000 -a "$HEIGHT" -eq 800

# START sits at (50,200); its caption covers about 300x100 pixels.
xdotool mousemove --sync 200 250 click 1

# One utterance: heard, answered, spoken. Each wait is bounded and skipped once one has failed.
has_line() { grep -q "$1" "$work/stdout.txt"; }
logged() { grep "\"service\":\"$1\"" "$art/smoke-requests.jsonl" 2>/dev/null | grep -q "$2"; }
# Sound in the last 0.1 s of the speakers' file (44.1 kHz, 16-bit stereo).
sounding() { tail -c 17640 "$work/out.raw" 2>/dev/null | od -An -v -tx1 | grep -q '[1-9a-f]'; }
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
close_started=$(now_ms)
check "x11_close_window asks the window to close" "$X11_CLOSE_WINDOW" TovrinAI
gone() { test -s "$work/app.rc"; }
wait_for 10 gone
close_ms=$(($(now_ms) - close_started))
if gone; then
    rc=$(cat "$work/app.rc")
    app_pid=""
    check "the program exits with code 0 (got $rc)" test "$rc" -eq 0
    check "the program exits within 2 s of the close (took $close_ms ms)" test "$close_ms" -le 2000
else
    fail "the program exits after the close (still running after 10 s)"
fi

# What it printed, and what the services were asked.
check "stdout begins with RUNNING UPDATED CODE" \
    test "$(head -n 1 "$work/stdout.txt")" = "RUNNING UPDATED CODE"
check "START printed: started: False thread alive: None" \
    grep -qx 'started: False thread alive: None' "$work/stdout.txt"
check "the phrase is printed: YOU: what is the capital of france" \
    grep -qx 'YOU: what is the capital of france' "$work/stdout.txt"
check "the reply is printed: Kalvex: Paris, obviously." \
    grep -qx 'Kalvex: Paris, obviously.' "$work/stdout.txt"
check "the phrase was uploaded as FLAC at its own rate and understood" \
    logged speech '"answer":"200".*"transcript":"what is the capital of france"'
check "the chat request carried the phrase" \
    logged chat '"content":"what is the capital of france"'
check "the reply was sent for synthesis" logged tts '"text":"Paris, obviously."'
if grep -q '"problems":\["' "$art/smoke-requests.jsonl"; then
    fail "the requests look like the real clients' (see problems in smoke-requests.jsonl)"
    grep '"problems":\["' "$art/smoke-requests.jsonl" | sed 's/.*\("problems":\[[^]]*\]\).*/    \1/'
else
    pass "the requests look like the real clients'"
fi

echo "smoke: $failures failed; screenshot, console and request log in $art"
[ "$failures" -eq 0 ]
