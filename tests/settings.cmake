# Settings from their four sources, the command line, remembered choices, the pictures' places
# and the installed tree.
tovrin_add_test(settings_test LABEL unit
    SOURCES settings/settings_test.cpp
    LIBS tovrin_common)
