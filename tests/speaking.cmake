# Speaking: the speech service's wire format, `speak`, the online voice against a loopback
# stand-in of the service, and real playback through SDL's disk driver.
tovrin_add_test(speaking_unit_test LABEL unit
    SOURCES speaking/tts_protocol_test.cpp
    LIBS tovrin_voice)
