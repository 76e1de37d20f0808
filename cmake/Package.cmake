# The Debian package (`cpack -G DEB`, built by scripts/package from a Release build). The
# libraries the program links come from dpkg-shlibdeps; what nothing links to is named by hand:
# the system's CA certificates (every service is reached over TLS) and the fonts the window's
# family lists rely on (look-alikes for Impact, Garamond, Arial, Segoe UI, Consolas, Georgia and
# Verdana, the DejaVu last resorts, and colour emoji).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tovrinai)
set(CPACK_PACKAGE_VENDOR "TovrinAI developers")
set(CPACK_PACKAGE_CONTACT "TovrinAI developers <developers@tovrin.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop voice assistant with switchable personas")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "TovrinAI listens on the microphone, turns each phrase into text with a web speech
recognition service, sends the conversation to an OpenAI-compatible chat-completions
service (hosted, or a local server), types the reply into its window and speaks it in
a neural voice that belongs to the current persona. A spoken command such as
'change your personality to zesty' switches persona.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "ca-certificates, fonts-dejavu-core, fonts-dejavu-extra, fonts-ebgaramond, fonts-inconsolata, fonts-liberation, fonts-liberation2, fonts-noto-color-emoji, fonts-open-sans")
include(CPack)
