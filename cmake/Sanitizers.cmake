# TOVRIN_SANITIZE=address builds everything with ASan+UBSan, =thread with TSan, at -O1 as the
# sanitizers' own guides advise: reports as good, and the instrumented build is quicker to make.
if(NOT TOVRIN_SANITIZE STREQUAL "")
    add_compile_options(-O1)
endif()
if(TOVRIN_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(TOVRIN_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT TOVRIN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TOVRIN_SANITIZE must be '', 'address' or 'thread'")
endif()
