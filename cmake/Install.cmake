# What `cmake --install` puts under the prefix (GNUInstallDirs): the program, its two pictures
# in the data folder it looks in after the working directory, the desktop entry, themed icons,
# AppStream metadata, the man page and the copyright note. Tests and benchmarks are never
# installed.
set(TOVRIN_APP_ID ai.tovrin.TovrinAI)
set(TOVRIN_ICON_SIZES 16 24 32 48 64 128 256)

install(TARGETS tovrinai RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/assets/TovrinAI.ico ${PROJECT_SOURCE_DIR}/assets/TovrinAI.jpg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/tovrinai)
install(FILES ${PROJECT_SOURCE_DIR}/data/${TOVRIN_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/${TOVRIN_APP_ID}.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size ${TOVRIN_ICON_SIZES})
    install(FILES ${PROJECT_SOURCE_DIR}/assets/icons/${size}x${size}/${TOVRIN_APP_ID}.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/data/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tovrinai)

# Manual pages are shipped compressed, as Debian does; -n keeps the archive the same from
# build to build.
find_program(TOVRIN_GZIP gzip REQUIRED)
set(tovrin_man_gz ${CMAKE_CURRENT_BINARY_DIR}/tovrinai.1.gz)
add_custom_command(OUTPUT ${tovrin_man_gz}
    COMMAND ${TOVRIN_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/tovrinai.1 > ${tovrin_man_gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/tovrinai.1
    VERBATIM)
add_custom_target(tovrin_man_page ALL DEPENDS ${tovrin_man_gz})
install(FILES ${tovrin_man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
