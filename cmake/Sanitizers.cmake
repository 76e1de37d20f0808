# TOVRIN_SANITIZE=address builds everything with ASan+UBSan at -O1, as ASan's guide advises (the
# same reports from a quicker build), =thread with TSan at the build type's -O2 (GCC 12 warns
# falsely of array bounds in std::vector under TSan at -O1).
if(TOVRIN_SANITIZE STREQUAL "address")
    add_compile_options(-O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(TOVRIN_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT TOVRIN_SANITIZE STREQUAL "")
    message(FATAL_ERROR "TOVRIN_SANITIZE must be '', 'address' or 'thread'")
endif()
