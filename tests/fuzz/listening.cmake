find_package(PkgConfig REQUIRED)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
find_package(CURL 7.88 REQUIRED)
tovrin_fuzz(speech_response_fuzz
    SOURCES speech_response_fuzz.cpp ${TOVRIN_SRC}/voice/speech_recognizer.cpp
            ${TOVRIN_SRC}/voice/flac_encoder.cpp ${TOVRIN_SRC}/common/http_client.cpp
            ${TOVRIN_SRC}/common/http_response.cpp ${TOVRIN_SRC}/common/endpoint.cpp
            ${TOVRIN_SRC}/common/redact.cpp
    LIBS Qt6::Network CURL::libcurl PkgConfig::FLAC)
