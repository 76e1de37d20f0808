# Every library comes from Debian 12 packages installed by scripts/install-deps.
find_package(Threads REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network WebSockets Test)
find_package(SDL2 REQUIRED)
find_package(SDL2_mixer REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(FLAC REQUIRED IMPORTED_TARGET flac)
# HTTP for the chat and recognition services: libcurl4-openssl-dev.
find_package(CURL 7.88 REQUIRED)
# Fast mode decodes speech as it arrives (the feed reader); SDL2_mixer uses the same library.
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
if(TOVRIN_BUILD_TESTS)
    find_package(GTest REQUIRED)
endif()
if(TOVRIN_BUILD_BENCH)
    find_package(benchmark REQUIRED)
endif()
