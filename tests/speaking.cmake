# Speaking: the speech service's wire format, `speak`, the online voice against a loopback
# stand-in of the service, and real playback through SDL's disk driver.
add_library(tovrin_fake_tts STATIC speaking/fake_tts_server.cpp)
target_include_directories(tovrin_fake_tts PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tovrin_fake_tts PUBLIC Qt6::Network)
tovrin_warnings(tovrin_fake_tts)

tovrin_add_test(speaking_unit_test LABEL unit
    SOURCES speaking/tts_protocol_test.cpp speaking/speech_file_test.cpp speaking/speak_test.cpp
            speaking/sentence_splitter_test.cpp
    LIBS tovrin_voice)
tovrin_add_test(tts_client_test LABEL integration QT_MAIN
    SOURCES speaking/tts_client_test.cpp
    LIBS tovrin_voice tovrin_fake_tts)
tovrin_add_test(speak_playback_test LABEL audio
    SOURCES speaking/speak_playback_test.cpp
    LIBS tovrin_voice SDL2::SDL2 SDL2_mixer::SDL2_mixer
    ENV SDL_AUDIODRIVER=disk)
tovrin_add_test(speech_decoder_test LABEL unit
    SOURCES speaking/speech_decoder_test.cpp
    LIBS tovrin_voice SDL2::SDL2)
tovrin_add_test(sentence_speaker_test LABEL unit
    SOURCES speaking/sentence_speaker_test.cpp
    LIBS tovrin_voice)
