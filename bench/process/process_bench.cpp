// The real program as a process, timed from outside by its own timing log
// (QT_LOGGING_RULES="tovrin.timing.debug=true") and its console:
//
//   process_bench startup RUNS   offscreen: spawn -> "first frame shown"
//   process_bench window RUNS    in an X server (run it under xvfb-run): per run and per
//                                worker state (listening, waiting on a stalled chat reply,
//                                speaking) spawn -> first frame, START clicked with xdotool,
//                                the window closed with x11_close_window, close -> exit; in
//                                the listening runs also the CPU share idle on the home screen
//                                and listening to silence, 12 s each (four listening attempts)
//
// Prints "RESULT <key> <value>" lines. Needs TOVRINAI_BINARY, TOVRIN_BENCH_APP_DIR (a folder
// with TovrinAI.ico and TovrinAI.jpg to run in), TOVRIN_TEST_CA_DIR, TOVRIN_TEST_AUDIO_DIR,
// TOVRIN_BENCH_NORMAL_PORTS and TOVRIN_BENCH_STALL_PORTS (the ready files of two
// fake_services, one answering normally and one whose chat never answers) and, for window,
// X11_CLOSE_WINDOW.
#include "child_process.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace tovrin::bench {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto k_cpu_window = seconds(12);

// Unwinds, so that every program started is killed on the way out.
[[noreturn]] void fail(const std::string& why) {
    throw std::runtime_error(why);
}

std::string need(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        fail(std::string(name) + " is not set (bench/run sets it)");
    }
    return value;
}

void result(const std::string& key, double value) {
    std::printf("RESULT %s %.4f\n", key.c_str(), value);
    std::fflush(stdout);
}

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The program's service URLs for the fake_services whose ready file is `ready`.
std::map<std::string, std::string> service_urls(const std::string& ready) {
    std::ifstream in(ready);
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto port = [&](const char* service) {
        const std::string key = std::string("\"") + service + "\":";
        const auto at = line.find(key);
        const auto from = at == std::string::npos ? at : at + key.size();
        const auto to =
            from == std::string::npos ? from : line.find_first_not_of("0123456789", from);
        if (from == std::string::npos || to == from) {
            fail("no " + std::string(service) + " port in " + ready);
        }
        return line.substr(from, to - from);
    };
    return {
        {"TOVRINAI_CHAT_URL", "https://127.0.0.1:" + port("chat") + "/openai/v1/chat/completions"},
        {"TOVRINAI_SPEECH_URL", "https://127.0.0.1:" + port("speech") + "/speech-api/v2/recognize"},
        {"TOVRINAI_TTS_URL",
         "wss://127.0.0.1:" + port("tts") + "/consumer/speech/synthesize/readaloud/edge/v1"},
    };
}

std::map<std::string, std::string> program_env(const std::string& ready, const char* platform) {
    auto env = service_urls(ready);
    env["QT_QPA_PLATFORM"] = platform;
    env["QT_LOGGING_RULES"] = "tovrin.timing.debug=true";
    env["TOVRINAI_CA_FILE"] = need("TOVRIN_TEST_CA_DIR") + "/ca.pem";
    env["GROQ_API_KEY"] = "gsk_FakeKeyForTheBenchmarks0000000000000000000000000000000";
    env["SDL_AUDIODRIVER"] = "dummy";
    return env;
}

// Runs a helper to its end; fails unless it exits 0. Returns when it ended.
Clock::time_point run_helper(const std::vector<std::string>& argv) {
    ChildProcess helper(argv, ".", {});
    const auto ended = helper.wait_exit(seconds(10));
    if (!ended || !WIFEXITED(ended->second) || WEXITSTATUS(ended->second) != 0) {
        fail(argv[0] + " failed: " + helper.output());
    }
    return ended->first;
}

// Spawns the program and waits for its first frame; records spawn -> first frame as `key`.
std::unique_ptr<ChildProcess> start_program(const std::map<std::string, std::string>& env,
                                            const std::string& key) {
    auto program = std::make_unique<ChildProcess>(std::vector<std::string>{need("TOVRINAI_BINARY")},
                                                  need("TOVRIN_BENCH_APP_DIR"), env);
    const auto shown = program->wait_line("first frame shown", seconds(20));
    if (!shown) {
        fail("no first frame within 20 s; the program wrote:\n" + program->output());
    }
    result(key, ms_between(program->started(), *shown));
    // The CPU it used to get there (a little after): what the wall time is on an idle machine
    // when start-up waits for nothing but the processor.
    result(key + "_cpu", 1000.0 * program->cpu_seconds());
    return program;
}

void run_startup(int runs) {
    const auto env = program_env(need("TOVRIN_BENCH_NORMAL_PORTS"), "offscreen");
    for (int i = 0; i < runs; ++i) {
        start_program(env, "startup_offscreen_ms");  // killed as it goes out of scope
        std::this_thread::sleep_for(milliseconds(200));
    }
}

double cpu_percent_over(const ChildProcess& program, std::chrono::seconds window) {
    const double before = program.cpu_seconds();
    const auto from = Clock::now();
    std::this_thread::sleep_for(window);
    const double used = program.cpu_seconds() - before;
    return 100.0 * used / (ms_between(from, Clock::now()) / 1000.0);
}

void press_start(ChildProcess& program) {
    // START's caption sits at (50,200) and covers about 300x100 pixels; with no window
    // manager the window is at (0,0).
    run_helper({"xdotool", "mousemove", "--sync", "200", "250", "click", "1"});
    if (!program.wait_line("started: False thread alive: None", seconds(5))) {
        fail("START did not start a conversation; the program wrote:\n" + program.output());
    }
}

// Closes the window as a window manager does; records close -> exit as `key`.
void close_and_time_exit(ChildProcess& program, const std::string& key) {
    const auto asked = Clock::now();
    const auto sent = run_helper({need("X11_CLOSE_WINDOW"), "TovrinAI"});
    const auto ended = program.wait_exit(seconds(10));
    if (!ended) {
        fail("the program did not end within 10 s of the close (" + key + ")");
    }
    if (!WIFEXITED(ended->second) || WEXITSTATUS(ended->second) != 0) {
        fail("the program did not exit with code 0 after the close (" + key + ")");
    }
    result(key, ms_between(sent, ended->first));
    result(key + "_from_helper_start", ms_between(asked, ended->first));
}

void run_window(int runs) {
    const std::string audio = need("TOVRIN_TEST_AUDIO_DIR");
    const std::string dir = need("TOVRIN_BENCH_APP_DIR");
    for (int i = 0; i < runs; ++i) {
        {  // Idle, then listening to silence (the dummy driver's microphone), then closed.
            auto program = start_program(program_env(need("TOVRIN_BENCH_NORMAL_PORTS"), "xcb"),
                                         "startup_xcb_ms");
            std::this_thread::sleep_for(seconds(1));
            const double idle = cpu_percent_over(*program, k_cpu_window);
            press_start(*program);
            std::this_thread::sleep_for(milliseconds(1500));
            const double listening = cpu_percent_over(*program, k_cpu_window);
            result("cpu_idle_percent", idle);
            result("cpu_listening_percent", listening);
            result("cpu_listening_above_idle_points", listening - idle);
            close_and_time_exit(*program, "close_exit_listening_ms");
        }
        // The microphone hears the test phrase (SDL's disk driver).
        const auto hearing = [&](const char* ready) {
            auto env = program_env(need(ready), "xcb");
            env["SDL_AUDIODRIVER"] = "disk";
            env["SDL_DISKAUDIOFILEIN"] = audio + "/phrase16k.raw";
            env["SDL_DISKAUDIOFILE"] = dir + "/speakers.raw";
            return env;
        };
        {  // Waiting on a chat reply that never comes.
            auto program = start_program(hearing("TOVRIN_BENCH_STALL_PORTS"), "startup_xcb_ms");
            press_start(*program);
            if (!program->wait_line("YOU: ", seconds(30))) {
                fail("the phrase was not heard; the program wrote:\n" + program->output());
            }
            std::this_thread::sleep_for(milliseconds(500));
            close_and_time_exit(*program, "close_exit_chat_stalled_ms");
        }
        {  // Speaking: the reply typed and playing.
            auto program = start_program(hearing("TOVRIN_BENCH_NORMAL_PORTS"), "startup_xcb_ms");
            press_start(*program);
            if (!program->wait_line("Kalvex: ", seconds(30))) {
                fail("no reply came; the program wrote:\n" + program->output());
            }
            std::this_thread::sleep_for(milliseconds(800));  // past the 0.5 s pause: playing
            close_and_time_exit(*program, "close_exit_speaking_ms");
        }
    }
}

}  // namespace
}  // namespace tovrin::bench

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    try {
        if (mode == "startup" && runs > 0) {
            tovrin::bench::run_startup(runs);
        } else if (mode == "window" && runs > 0) {
            tovrin::bench::run_window(runs);
        } else {
            std::fputs("usage: process_bench startup|window [RUNS]\n", stderr);
            return 2;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "process_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
