# Speaking latencies: last audio frame to playback, and halt to silence. Built against the
# loopback stand-in of the online voice that the tests use.
tovrin_add_bench(speaking_bench
    SOURCES speaking/speaking_bench.cpp
        ${PROJECT_SOURCE_DIR}/tests/speaking/fake_tts_server.cpp
        ${PROJECT_SOURCE_DIR}/tests/support/test_ca.cpp
    LIBS tovrin_voice SDL2::SDL2 SDL2_mixer::SDL2_mixer)
target_include_directories(speaking_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(speaking_bench PRIVATE
    TOVRIN_BENCH_TEST_DIR="${PROJECT_BINARY_DIR}/tests")
