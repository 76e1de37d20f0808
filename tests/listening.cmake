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
