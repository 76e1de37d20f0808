tovrin_add_test(audio_output_test LABEL audio
    SOURCES foundation/audio_output_test.cpp
    LIBS tovrin_voice)
tovrin_add_test(startup_test LABEL gui QT_MAIN
    SOURCES foundation/startup_test.cpp
    LIBS tovrin_app)
add_dependencies(startup_test tovrinai)
tovrin_add_test(endpoint_test LABEL unit
    SOURCES foundation/endpoint_test.cpp
    LIBS tovrin_common)
tovrin_add_test(http_client_test LABEL integration QT_MAIN
    SOURCES foundation/http_client_test.cpp
    LIBS tovrin_common)
