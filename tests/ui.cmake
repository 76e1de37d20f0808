# The window: screens, typing run, START/STOP/BACK, settings and about (offscreen).
set(TOVRIN_SCREENSHOT_DIR ${CMAKE_CURRENT_BINARY_DIR}/screenshots)

tovrin_add_test(ui_screens_test LABEL gui QT_MAIN
    SOURCES ui/screens_test.cpp ui/screenshots_test.cpp
    LIBS tovrin_ui
    ENV TOVRIN_SCREENSHOT_DIR=${TOVRIN_SCREENSHOT_DIR})

tovrin_add_test(ui_typing_test LABEL gui QT_MAIN
    SOURCES ui/typing_test.cpp
    LIBS tovrin_ui)

tovrin_add_test(ui_reply_layout_test LABEL gui QT_MAIN
    SOURCES ui/reply_layout_test.cpp
    LIBS tovrin_ui)

tovrin_add_test(ui_workers_test LABEL gui QT_MAIN
    SOURCES ui/workers_test.cpp
    LIBS tovrin_ui)
