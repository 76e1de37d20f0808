find_package(PkgConfig REQUIRED)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
tovrin_fuzz(speech_response_fuzz
    SOURCES speech_response_fuzz.cpp ${TOVRIN_SRC}/voice/speech_recognizer.cpp
            ${TOVRIN_SRC}/voice/flac_encoder.cpp ${TOVRIN_SRC}/common/http_request.cpp
            ${TOVRIN_SRC}/common/http_response.cpp ${TOVRIN_SRC}/common/blocking_wait.cpp
            ${TOVRIN_SRC}/common/low_delay.cpp
    LIBS Qt6::Network PkgConfig::FLAC)
