# Speaking: the voice table, the online voice (`smth`), the speech file and `speak`.
target_sources(tovrin_voice PRIVATE
    voice_table.cpp
    tts_token.cpp
    ssml.cpp
    tts_messages.cpp
    speech_file.cpp
    tts_client.cpp
    sleeper.cpp
    speak.cpp
    sentence_splitter.cpp
    speech_decoder.cpp
    sentence_speaker.cpp
)
