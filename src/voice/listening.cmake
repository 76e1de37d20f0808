# Listening: the microphone, the phrase detector, FLAC encoding and the recognition client.
target_sources(tovrin_voice PRIVATE
    phrase_detector.cpp
    sdl_microphone.cpp
    flac_encoder.cpp
    speech_recognizer.cpp
    voice_listener.cpp
)
