tovrin_fuzz(tts_frame_fuzz
    SOURCES tts_frame_fuzz.cpp ${TOVRIN_SRC}/voice/tts_messages.cpp
    LIBS Qt6::Core)
tovrin_fuzz(ssml_fuzz
    SOURCES ssml_fuzz.cpp ${TOVRIN_SRC}/voice/ssml.cpp ${TOVRIN_SRC}/voice/voice_table.cpp
            ${TOVRIN_SRC}/conversation/text.cpp
    LIBS Qt6::Core)
tovrin_fuzz(sentence_splitter_fuzz
    SOURCES sentence_splitter_fuzz.cpp ${TOVRIN_SRC}/voice/sentence_splitter.cpp)
