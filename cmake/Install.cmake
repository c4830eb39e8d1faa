# What `cmake --install` puts in place, the Debian package built from it (`cpack -G DEB`, or the
# target `package`), and `uninstall`, which removes what the last install listed in its manifest.
#
#   bin/corvu-os
#   share/applications/corvu-os.desktop      its Exec= names the installed program
#   share/icons/hicolor/<N>x<N>/apps/corvu-os.png
#   share/corvu-os/browser-extension/        the extension the program pairs with (unpacked)
#   share/doc/corvu-os/                      the third-party notices, the README
#
# The page and its media are compiled into the program (config/), so none of its files is
# installed beside it.
include(GNUInstallDirs)

if(CORVU_BUILD_GUI)
  install(TARGETS corvu-os RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # The entry in the repository names the program by its bare name (scripts/run points it at its
  # build); the installed one names the installed program, which need not be on PATH.
  install(CODE "set(CORVU_ENTRY_SOURCE \"${PROJECT_SOURCE_DIR}/config/corvu-os.desktop\")
    set(CORVU_ENTRY_BUILT \"${CMAKE_BINARY_DIR}/install/corvu-os.desktop\")
    set(CORVU_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
    set(CORVU_DATADIR \"${CMAKE_INSTALL_DATADIR}\")")
  install(SCRIPT ${PROJECT_SOURCE_DIR}/cmake/InstallDesktopEntry.cmake)

  install(DIRECTORY ${CMAKE_BINARY_DIR}/config/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons
    PATTERN .stamp EXCLUDE)

  # A config.json beside the manifest is what a test writes into its own copy; never shipped.
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/tests/fixtures/browser-extension/
    DESTINATION ${CMAKE_INSTALL_DATADIR}/corvu-os/browser-extension
    PATTERN config.json EXCLUDE)

  # The licences of what the program carries inside it: the page's libraries (bundled into its
  # scripts) and the header-only libraries compiled in. The shared libraries it loads come with
  # their own packages and their licences.
  find_program(CORVU_NODE node REQUIRED)
  set(corvu_notices ${CMAKE_BINARY_DIR}/install/THIRD-PARTY-NOTICES.txt)
  add_custom_command(
    OUTPUT ${corvu_notices}
    COMMAND ${CORVU_NODE} ${PROJECT_SOURCE_DIR}/cmake/third_party_notices.mjs ${PROJECT_SOURCE_DIR}/web ${corvu_notices}
      /usr/share/doc/nlohmann-json3-dev/copyright /usr/share/doc/libboost1.81-dev/copyright
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/third_party_notices.mjs ${PROJECT_SOURCE_DIR}/web/package-lock.json
    COMMENT "Collecting the third-party notices"
    VERBATIM)
  add_custom_target(corvu_notices ALL DEPENDS ${corvu_notices})
  install(FILES ${corvu_notices} ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/corvu-os)
endif()

add_custom_target(uninstall
  COMMAND ${CMAKE_COMMAND} -DMANIFEST=${CMAKE_BINARY_DIR}/install_manifest.txt -P ${PROJECT_SOURCE_DIR}/cmake/Uninstall.cmake
  COMMENT "Removing what the last install put in place"
  VERBATIM)

# The Debian package. Its dependencies are the packages of the shared libraries the program loads
# (dpkg-shlibdeps reads them from the binary), and xdg-utils, whose xdg-settings names the default
# browser; the keyring (the credential store) and the accessibility bus (reading other applications'
# windows) are recommended, as the program answers a sentence without them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvu-os)
set(CPACK_PACKAGE_VENDOR "Corvu OS")
set(CPACK_PACKAGE_CONTACT "${CORVU_MAKER_AUTHORS}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Your AI companions, with every action on this computer behind your permission")
set(CPACK_PACKAGE_INSTALL_DIRECTORY corvu-os)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${CORVU_MAKER_SITE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, at-spi2-core")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium")
set(CPACK_STRIP_FILES ON)
include(CPack)
