# Shared by the scripts that run the real program in a virtual X server with the three services
# faked (smoke.sh, close_window.sh); sourced, not run. Gives:
#
#   in_private_xvfb "$0" "$@"   re-runs the calling script inside its own xvfb-run
#   require_env VAR...          exits 2 when a variable ctest sets is missing
#   pass / fail / check         one "ok"/"FAIL" line per check; $failures counts the failures
#   now_ms, wait_for S CMD...   a bounded wait: CMD every 0.1 s until it succeeds or S seconds pass
#   start_fake SCENARIO DIR     fake_services in DIR (ports.json, requests.jsonl, fake-stderr.txt)
#   port DIR SERVICE            a port the fake in DIR listens on
#   stop_fake                   ends the fake started last
#   start_program DIR FAKE_DIR  the program in DIR, laid out like the README's (binary, icon,
#                               picture), pointed at the fake in FAKE_DIR, with SDL's disk driver;
#                               DIR/stdout.txt, DIR/stderr.txt, DIR/app.pid, DIR/app.rc
#   program_ended DIR           whether the program in DIR has exited (DIR/app.rc written)
#   kill_program                SIGKILL to the program started last, if still running
#   find_window                 $wid: the program's window, once mapped (false after 15 s)
#   click_start                 clicks START on the home screen
#   close_and_time DIR          closes the window as a window manager would, waits up to 10 s,
#                               checks exit code 0 within 2 s and no crash report on stderr

in_private_xvfb() {
    if [ -z "${TOVRIN_IN_XVFB:-}" ]; then
        # A private X server: never the user's display.
        script=$1
        shift
        exec env TOVRIN_IN_XVFB=1 xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
            sh "$script" "$@"
    fi
}

require_env() {
    for var in "$@"; do
        eval "value=\${$var:-}"
        if [ -z "$value" ]; then
            echo "$(basename "$0"): $var is not set (run it through ctest)" >&2
            exit 2
        fi
    done
}

failures=0
pass() { echo "ok   - $1"; }
fail() {
    echo "FAIL - $1"
    failures=$((failures + 1))
}
check() { # description, then a command that succeeds when the check holds
    what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

now_ms() { echo $(($(date +%s%N) / 1000000)); }
wait_for() {
    limit=$(($(now_ms) + $1 * 1000))
    shift
    until "$@"; do
        [ "$(now_ms)" -ge "$limit" ] && return 1
        sleep 0.1
    done
}

fake_pid=""
start_fake() {
    mkdir -p "$2"
    "$FAKE_SERVICES" --scenario "$1" --ready "$2/ports.json" --log "$2/requests.jsonl" \
        >/dev/null 2>"$2/fake-stderr.txt" </dev/null &
    fake_pid=$!
    if ! wait_for 10 test -s "$2/ports.json"; then
        cat "$2/fake-stderr.txt" >&2
        return 1
    fi
}
port() { sed -n "s/.*\"$2\":\([0-9]*\).*/\1/p" "$1/ports.json"; }
stop_fake() {
    if [ -n "$fake_pid" ]; then
        kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null
        fake_pid=""
    fi
}

app_pid=""
start_program() {
    dir=$1
    fake_dir=$2
    mkdir -p "$dir"
    cp "$TOVRINAI_BINARY" "$dir/tovrinai"
    cp "$TOVRINAI_ASSETS/TovrinAI.ico" "$TOVRINAI_ASSETS/TovrinAI.jpg" "$dir/"
    # The program's pid and, once it has ended, its exit code, written by the subshell that
    # waits for it (a test on the pid alone cannot tell an exited, unreaped process from a
    # live one).
    (
        cd "$dir" || exit
        env QT_QPA_PLATFORM=xcb \
            TOVRINAI_CHAT_URL="https://127.0.0.1:$(port "$fake_dir" chat)/openai/v1/chat/completions" \
            TOVRINAI_SPEECH_URL="https://127.0.0.1:$(port "$fake_dir" speech)/speech-api/v2/recognize" \
            TOVRINAI_TTS_URL="wss://127.0.0.1:$(port "$fake_dir" tts)/consumer/speech/synthesize/readaloud/edge/v1" \
            TOVRINAI_CA_FILE="$TOVRIN_TEST_CA_DIR/ca.pem" \
            GROQ_API_KEY=gsk_FakeKeyForTheSmokeTest000000000000000000000000000000 \
            SDL_AUDIODRIVER=disk \
            SDL_DISKAUDIOFILEIN="$TOVRIN_TEST_AUDIO_DIR/phrase16k.raw" \
            SDL_DISKAUDIOFILE="$dir/out.raw" \
            ./tovrinai >"$dir/stdout.txt" 2>"$dir/stderr.txt" </dev/null &
        echo $! >"$dir/app.pid"
        wait $!
        echo $? >"$dir/app.rc"
    ) &
    wait_for 5 test -s "$dir/app.pid"
    app_pid=$(cat "$dir/app.pid")
}
program_ended() { test -s "$1/app.rc"; }
kill_program() {
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
    app_pid=""
}

# The window: titled TovrinAI, at (0,0) as there is no window manager.
find_window() {
    wid=$(timeout 15 xdotool search --sync --onlyvisible --name '^TovrinAI$' 2>/dev/null |
        head -n 1)
    [ -n "$wid" ]
}

# START sits at (50,200); its caption covers about 300x100 pixels.
click_start() { xdotool mousemove --sync 200 250 click 1; }

# What a crash or a sanitizer leaves on stderr.
crash_report() {
    grep -E 'ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|ThreadSanitizer|Segmentation fault|Aborted|terminate called|QThread: Destroyed' \
        "$1/stderr.txt"
}

close_and_time() {
    dir=$1
    close_started=$(now_ms)
    check "x11_close_window asks the window to close" "$X11_CLOSE_WINDOW" TovrinAI
    wait_for 10 program_ended "$dir"
    close_ms=$(($(now_ms) - close_started))
    if program_ended "$dir"; then
        rc=$(cat "$dir/app.rc")
        app_pid=""
        check "the program exits with code 0 (got $rc)" test "$rc" -eq 0
        check "the program exits within 2 s of the close (took $close_ms ms)" \
            test "$close_ms" -le 2000
        if crash_report "$dir" >"$dir/crash.txt"; then
            fail "no crash report on stderr:"
            sed 's/^/    /' "$dir/crash.txt"
        else
            pass "no crash report on stderr"
        fi
    else
        fail "the program exits after the close (still running after 10 s)"
    fi
}
