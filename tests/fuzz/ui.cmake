tovrin_fuzz(typing_speed_fuzz
    SOURCES typing_speed_fuzz.cpp ${TOVRIN_SRC}/ui/typing_speed.cpp
    LIBS Qt6::Core)
