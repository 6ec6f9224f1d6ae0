# Installation layout, desktop integration files and the Debian package.
#
# The shell looks for its server in <exe dir>/../libexec/quor-mirel-desktop, so the server goes to
# ${CMAKE_INSTALL_LIBEXECDIR}/quor-mirel-desktop and the shell to ${CMAKE_INSTALL_BINDIR}.

set(QM_APP_ID org.quormirel.QuorMirel)
set(QM_SERVER_DIR ${CMAKE_INSTALL_LIBEXECDIR}/quor-mirel-desktop)
set(QM_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/quor-mirel-desktop)

set(QM_SERVER_EXECUTABLE "" CACHE FILEPATH "A quor-mirel server executable to install beside the shell")
set(QM_HOMEPAGE_URL "https://quormirel.org" CACHE STRING "Project home page; the screenshots live under it")
set(QM_RELEASE_DATE "2026-12-30" CACHE STRING "Release date of this version, YYYY-MM-DD")

if(NOT CMAKE_INSTALL_BINDIR STREQUAL "bin" OR NOT CMAKE_INSTALL_LIBEXECDIR STREQUAL "libexec")
    message(WARNING "The installed shell looks for its server in <bindir>/../libexec/quor-mirel-desktop; "
                    "with bindir '${CMAKE_INSTALL_BINDIR}' and libexecdir '${CMAKE_INSTALL_LIBEXECDIR}' "
                    "it will not find it.")
endif()
if(QM_INSTALL_COMPANION AND QM_SERVER_EXECUTABLE)
    message(FATAL_ERROR "QM_INSTALL_COMPANION and QM_SERVER_EXECUTABLE both install "
                        "${QM_SERVER_DIR}/quor-mirel; choose one.")
endif()

if(TARGET quor-mirel-desktop)
    install(TARGETS quor-mirel-desktop RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT shell)
    # The shell's web process extension, found in <exe dir>/../libexec/quor-mirel-desktop/web-extensions.
    install(TARGETS quor-mirel-frames LIBRARY DESTINATION ${QM_SERVER_DIR}/web-extensions COMPONENT shell)
endif()

# The development companion can always be installed on request (--component companion); it is part of a plain
# install and of the package only when asked for.
if(QM_INSTALL_COMPANION)
    set(QM_COMPANION_EXCLUDE "")
else()
    set(QM_COMPANION_EXCLUDE EXCLUDE_FROM_ALL)
endif()
install(TARGETS quor-mirel RUNTIME DESTINATION ${QM_SERVER_DIR} COMPONENT companion ${QM_COMPANION_EXCLUDE})

if(QM_SERVER_EXECUTABLE)
    if(NOT EXISTS "${QM_SERVER_EXECUTABLE}")
        message(FATAL_ERROR "QM_SERVER_EXECUTABLE: ${QM_SERVER_EXECUTABLE} does not exist")
    endif()
    install(PROGRAMS ${QM_SERVER_EXECUTABLE} DESTINATION ${QM_SERVER_DIR} RENAME quor-mirel COMPONENT server)
endif()

set(QM_HICOLOR ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor)
set(QM_ICON_SIZES 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256 512x512)
foreach(size ${QM_ICON_SIZES})
    install(FILES icons/${size}.png DESTINATION ${QM_HICOLOR}/${size}/apps RENAME ${QM_APP_ID}.png COMPONENT shell)
endforeach()
# The 128 px icon at twice the pixels, for screens scaled by 2.
install(FILES icons/128x128@2x.png DESTINATION ${QM_HICOLOR}/128x128@2/apps RENAME ${QM_APP_ID}.png
    COMPONENT shell)
install(FILES icons/icon.svg DESTINATION ${QM_HICOLOR}/scalable/apps RENAME ${QM_APP_ID}.svg COMPONENT shell)
# One colour, drawn in the theme's foreground: panels and notifications that show symbolic icons.
install(FILES icons/symbolic.svg DESTINATION ${QM_HICOLOR}/symbolic/apps RENAME ${QM_APP_ID}-symbolic.svg
    COMPONENT shell)

install(FILES packaging/${QM_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications COMPONENT shell)

set(QM_METAINFO ${CMAKE_BINARY_DIR}/packaging/${QM_APP_ID}.metainfo.xml)
configure_file(packaging/${QM_APP_ID}.metainfo.xml.in ${QM_METAINFO} @ONLY)
install(FILES ${QM_METAINFO} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo COMPONENT shell)

install(FILES LICENSE DESTINATION ${QM_DOC_DIR} RENAME copyright COMPONENT shell)

# The manual page and the changelog, compressed the way Debian ships them (gzip -9, no name or time stamp in
# the header, so the package's bytes do not depend on when it was built). The manual page names the folder the
# shell searches for its server, <prefix>/libexec/quor-mirel-desktop: it is written when installing, for the
# prefix of that install (a package's /usr as well as a plain install's /usr/local).
find_program(QM_GZIP gzip REQUIRED)
set(QM_MANPAGE_TEMPLATE ${CMAKE_BINARY_DIR}/packaging/quor-mirel-desktop.1.in)
set(QM_SERVER_FULL_DIR "@QM_SERVER_FULL_DIR@")  # filled in when installing
configure_file(packaging/quor-mirel-desktop.1.in ${QM_MANPAGE_TEMPLATE} @ONLY)
set(QM_MANPAGE ${CMAKE_BINARY_DIR}/packaging/installed/quor-mirel-desktop.1.gz)
set(QM_CHANGELOG ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${QM_CHANGELOG}
    COMMAND ${QM_GZIP} -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${QM_CHANGELOG}
    DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(qm_docs ALL DEPENDS ${QM_CHANGELOG})
install(CODE "
    if(IS_ABSOLUTE \"${CMAKE_INSTALL_LIBEXECDIR}\")
        set(QM_SERVER_FULL_DIR \"${CMAKE_INSTALL_LIBEXECDIR}/quor-mirel-desktop\")
    else()
        set(QM_SERVER_FULL_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/quor-mirel-desktop\")
    endif()
    configure_file(\"${QM_MANPAGE_TEMPLATE}\" \"${CMAKE_BINARY_DIR}/packaging/installed/quor-mirel-desktop.1\" @ONLY)
    execute_process(COMMAND \"${QM_GZIP}\" -9nf \"${CMAKE_BINARY_DIR}/packaging/installed/quor-mirel-desktop.1\"
        RESULT_VARIABLE gzipped)
    if(NOT gzipped EQUAL 0)
        message(FATAL_ERROR \"gzip of the manual page failed: \${gzipped}\")
    endif()
" COMPONENT shell)
install(FILES ${QM_MANPAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT shell)
# A native package's changelog is changelog.gz.
install(FILES ${QM_CHANGELOG} DESTINATION ${QM_DOC_DIR} COMPONENT shell)

# ---- Debian package: `cpack -G DEB` in the build directory ----
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quor-mirel-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quor Mirel developers")
set(CPACK_PACKAGE_CONTACT "Quor Mirel developers <developers@quormirel.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop shell that runs the quor-mirel server and opens its console")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Quor Mirel desktop shell: launches and supervises quor-mirel, then opens its"
    "console. While the server starts, a small window shows its progress; when it"
    "fails, the window explains why, shows the end of the server log and offers"
    "Retry, Open log and Quit."
    ""
    "The quor-mirel server is a separate program, packaged as quor-mirel, which"
    "this package recommends. The shell looks for it next to its own executable,"
    "then in /usr/libexec/quor-mirel-desktop; without it, the first window says"
    "that the installation looks incomplete and lists the paths it tried.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${QM_HOMEPAGE_URL})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The server the shell runs, packaged on its own; links and the log open through the desktop's opener.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "quor-mirel, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(QM_TESTS)
    add_subdirectory(tests/packaging)
endif()
