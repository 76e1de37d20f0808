# Listening: the phrase detector, FLAC, the recognition client, listen, and real capture
# through SDL's dummy and disk drivers.
add_library(tovrin_listening_test_support STATIC listening/flac_decode.cpp)
target_include_directories(tovrin_listening_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tovrin_listening_test_support PUBLIC Qt6::Core PRIVATE PkgConfig::FLAC)
tovrin_warnings(tovrin_listening_test_support)

tovrin_add_test(phrase_detector_test LABEL unit
    SOURCES listening/phrase_detector_test.cpp
    LIBS tovrin_voice)

tovrin_add_test(flac_encoder_test LABEL unit
    SOURCES listening/flac_encoder_test.cpp
    LIBS tovrin_voice tovrin_listening_test_support)

tovrin_add_test(speech_recognizer_test LABEL integration QT_MAIN
    SOURCES listening/speech_recognizer_test.cpp
    LIBS tovrin_voice tovrin_listening_test_support)

tovrin_add_test(voice_listener_test LABEL unit
    SOURCES listening/voice_listener_test.cpp
    LIBS tovrin_voice)

# The microphone hears the spoken phrase in real time; the output goes nowhere.
tovrin_add_test(capture_disk_test LABEL audio QT_MAIN
    SOURCES listening/capture_disk_test.cpp
    LIBS tovrin_voice tovrin_listening_test_support
    ENV SDL_AUDIODRIVER=disk
        SDL_DISKAUDIOFILEIN=${TOVRIN_TEST_AUDIO_DIR}/phrase16k.raw
        SDL_DISKAUDIOFILE=/dev/null)

tovrin_add_test(capture_dummy_test LABEL audio QT_MAIN
    SOURCES listening/capture_dummy_test.cpp
    LIBS tovrin_voice SDL2::SDL2)
