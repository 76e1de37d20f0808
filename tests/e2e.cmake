# End-to-end tooling: the three services faked in one process (fake_services), a helper that
# closes a window the way a window manager does (x11_close_window), the fake's own test, and
# the smoke test of the real program under Xvfb.

add_library(tovrin_fake_services STATIC
    e2e/fake_services/scenario.cpp
    e2e/fake_services/request_log.cpp
    e2e/fake_services/http_answer.cpp
    e2e/fake_services/chat_service.cpp
    e2e/fake_services/speech_service.cpp
    e2e/fake_services/tts_service.cpp
)
target_link_libraries(tovrin_fake_services PUBLIC tovrin_test_support Qt6::Network Qt6::WebSockets)
tovrin_warnings(tovrin_fake_services)

add_executable(fake_services e2e/fake_services/main.cpp)
target_link_libraries(fake_services PRIVATE tovrin_fake_services)
tovrin_warnings(fake_services)

find_package(X11 REQUIRED)
add_executable(x11_close_window e2e/x11_close_window.cpp)
target_link_libraries(x11_close_window PRIVATE X11::X11)
tovrin_warnings(x11_close_window)

tovrin_add_test(fake_services_test LABEL integration QT_MAIN
    SOURCES e2e/fake_services_test.cpp
    LIBS tovrin_fake_services tovrin_chat Qt6::WebSockets
    ENV FAKE_SERVICES=$<TARGET_FILE:fake_services>)
add_dependencies(fake_services_test fake_services)

# The real program in a real (virtual) X server, with all three services faked.
add_test(NAME smoke COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/smoke.sh)
set_tests_properties(smoke PROPERTIES LABELS e2e TIMEOUT 120
    FIXTURES_REQUIRED "test_ca;test_audio"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ENVIRONMENT "${TOVRIN_TEST_ENV};FAKE_SERVICES=$<TARGET_FILE:fake_services>;X11_CLOSE_WINDOW=$<TARGET_FILE:x11_close_window>;TOVRIN_E2E_ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/e2e-artifacts")

# The program's own wiring in this process (App, as main builds it) against the fakes: a whole
# conversation heard, answered, typed, spoken, switched, stopped and left, in real time.
# Sanitizer builds run several times slower: their bounds are stretched, never their checks.
if(TOVRIN_SANITIZE STREQUAL "")
    set(TOVRIN_E2E_TIME_SCALE 1)
else()
    set(TOVRIN_E2E_TIME_SCALE 3)
endif()
tovrin_add_test(e2e_conversation_test LABEL e2e QT_MAIN TIMEOUT 180
    SOURCES e2e/e2e_conversation_test.cpp
    LIBS tovrin_app
    ENV FAKE_SERVICES=$<TARGET_FILE:fake_services>
        TOVRIN_E2E_SCENARIO=${CMAKE_CURRENT_SOURCE_DIR}/e2e/scenarios/conversation.json
        TOVRIN_E2E_TIME_SCALE=${TOVRIN_E2E_TIME_SCALE})
add_dependencies(e2e_conversation_test fake_services)

# The real program closed by the window manager while listening, waiting for the chat reply and
# synthesising.
add_test(NAME close_window COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/e2e/close_window.sh)
set_tests_properties(close_window PROPERTIES LABELS e2e TIMEOUT 180
    FIXTURES_REQUIRED "test_ca;test_audio"
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ENVIRONMENT "${TOVRIN_TEST_ENV};FAKE_SERVICES=$<TARGET_FILE:fake_services>;X11_CLOSE_WINDOW=$<TARGET_FILE:x11_close_window>;TOVRIN_E2E_ARTIFACTS=${CMAKE_CURRENT_BINARY_DIR}/e2e-artifacts")
