tovrin_add_test(switch_commands_test LABEL unit
    SOURCES conversation/switch_commands_test.cpp
    LIBS tovrin_conversation)
tovrin_add_test(worker_test LABEL unit
    SOURCES conversation/worker_test.cpp
    LIBS tovrin_conversation)
tovrin_add_test(conversation_runner_test LABEL unit
    SOURCES conversation/conversation_runner_test.cpp
    LIBS tovrin_conversation)
tovrin_add_test(chat_client_test LABEL integration QT_MAIN
    SOURCES conversation/chat_client_test.cpp
    LIBS tovrin_chat)
tovrin_add_test(chat_stream_test LABEL unit
    SOURCES conversation/chat_stream_test.cpp
    LIBS tovrin_chat)
