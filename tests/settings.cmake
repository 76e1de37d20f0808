# Settings from their four sources, the command line, remembered choices, the pictures' places
# and the installed tree.
tovrin_add_test(settings_test LABEL unit
    SOURCES settings/settings_test.cpp
    LIBS tovrin_common)

# App started twice in this process: remembered choices, and the pictures' second place.
tovrin_add_test(remember_test LABEL gui QT_MAIN
    SOURCES settings/remember_test.cpp
    LIBS tovrin_app)

# The real program's command line, run with no display.
tovrin_add_test(options_test LABEL e2e QT_MAIN
    SOURCES settings/options_test.cpp
    LIBS Qt6::Core)
add_dependencies(options_test tovrinai)

# `cmake --install` of this build into a temporary prefix: the tree, the validators, and the
# installed program started as the desktop menu starts it, in a private X server.
add_test(NAME install_tree COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/install/install_test.sh
    ${CMAKE_BINARY_DIR})
set_tests_properties(install_tree PROPERTIES LABELS e2e TIMEOUT 120
    ENVIRONMENT "${TOVRIN_TEST_ENV};X11_CLOSE_WINDOW=$<TARGET_FILE:x11_close_window>")
