# Robustness: every fault, bad input and hostile peer through the real worker pass, the window
# under a storm of presses, secrets kept out of every output, and a soak of many exchanges.
# All of them run the whole program in-process (App) against the fake_services program.

set(TOVRIN_BLIP_MP3 ${CMAKE_CURRENT_BINARY_DIR}/robustness-audio/blip.mp3)
add_test(NAME make_blip_mp3 COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/robustness/make-blip.sh
    ${TOVRIN_BLIP_MP3})
set_tests_properties(make_blip_mp3 PROPERTIES FIXTURES_SETUP blip_mp3
    LABELS "unit;integration;gui;soak")

add_library(tovrin_robustness_rig STATIC robustness/rig.cpp)
target_include_directories(tovrin_robustness_rig PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tovrin_robustness_rig PUBLIC tovrin_app tovrin_test_support)
add_dependencies(tovrin_robustness_rig fake_services)
tovrin_warnings(tovrin_robustness_rig)

set(TOVRIN_ROBUSTNESS_ENV
    FAKE_SERVICES=$<TARGET_FILE:fake_services>
    TOVRIN_BLIP_MP3=${TOVRIN_BLIP_MP3})

# tovrin_add_robustness_test(name LABEL label SOURCES ... [LIBS ...] [ENV ...] [TIMEOUT s])
function(tovrin_add_robustness_test name)
    cmake_parse_arguments(R "" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
    if(NOT R_TIMEOUT)
        set(R_TIMEOUT 300)
    endif()
    tovrin_add_test(${name} LABEL ${R_LABEL} QT_MAIN TIMEOUT ${R_TIMEOUT}
        SOURCES ${R_SOURCES}
        LIBS tovrin_robustness_rig ${R_LIBS}
        ENV ${TOVRIN_ROBUSTNESS_ENV} ${R_ENV})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED "test_ca;test_audio;blip_mp3")
endfunction()

tovrin_add_test(console_test LABEL unit
    SOURCES robustness/console_test.cpp
    LIBS tovrin_common)
tovrin_add_test(shown_text_test LABEL unit
    SOURCES robustness/shown_text_test.cpp
    LIBS tovrin_common
    ENV QT_FORCE_STDERR_LOGGING=1)

tovrin_add_robustness_test(robustness_faults_test LABEL integration
    SOURCES robustness/faults_test.cpp
    LIBS tovrin_fake_tts)

tovrin_add_robustness_test(robustness_window_test LABEL gui
    SOURCES robustness/window_test.cpp)

tovrin_add_robustness_test(status_test LABEL gui
    SOURCES robustness/status_test.cpp
    ENV TOVRIN_SCREENSHOT_DIR=${TOVRIN_SCREENSHOT_DIR})

tovrin_add_robustness_test(program_test LABEL gui
    SOURCES robustness/program_test.cpp
    LIBS SDL2_mixer::SDL2_mixer SDL2::SDL2)

# Qt's diagnostics go to standard error, where the test looks for the keys.
tovrin_add_robustness_test(secrets_test LABEL integration
    SOURCES robustness/secrets_test.cpp
    ENV QT_FORCE_STDERR_LOGGING=1)

# 1000 exchanges unless TOVRIN_SOAK_EXCHANGES says otherwise (fewer under TSan, say).
tovrin_add_robustness_test(soak_test LABEL soak TIMEOUT 900
    SOURCES robustness/soak_test.cpp)

# A local model server: chat over plain http on loopback, another model, no key.
tovrin_add_robustness_test(local_model_test LABEL e2e
    SOURCES robustness/local_model_test.cpp)

# Fast mode through the same rig, the speakers on SDL's disk driver: every synthesis answers
# with a tone of its own length, made at test time.
set(TOVRIN_TONES_DIR ${CMAKE_CURRENT_BINARY_DIR}/fast-tones)
add_test(NAME make_fast_tones COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/make-tones.sh
    ${TOVRIN_TONES_DIR})
set_tests_properties(make_fast_tones PROPERTIES FIXTURES_SETUP fast_tones LABELS e2e)
tovrin_add_robustness_test(fast_mode_test LABEL e2e TIMEOUT 300
    SOURCES e2e/fast_mode_test.cpp
    ENV TOVRIN_TONES_DIR=${TOVRIN_TONES_DIR} SDL_AUDIODRIVER=disk)
set_tests_properties(fast_mode_test PROPERTIES
    FIXTURES_REQUIRED "test_ca;test_audio;blip_mp3;fast_tones")
