# The Debian package: `cpack -G DEB` in the build folder writes quillix-dodar_<version>_<arch>.deb.
# The programs and their helpers live together in /usr/lib/quillix-dodar, so that the programs find
# codec.dll, sinken.dll and help/ beside themselves as they do in build/bin; /usr/bin holds the
# launcher the menu entry runs and links to the two programs.
# Installing or packaging builds nothing: the programs are built by then (scripts/run.sh and the
# package test build them first), and the rest of the build tree is no part of the package.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
set(QUILLIX_GROUP quillix)
set(QUILLIX_PROGRAM_DIR lib/quillix-dodar)
set(QUILLIX_PACKAGE_PREFIX /usr)
set(QUILLIX_CAPTURE_PROGRAMS
    "${QUILLIX_PACKAGE_PREFIX}/${QUILLIX_PROGRAM_DIR}/quillix ${QUILLIX_PACKAGE_PREFIX}/${QUILLIX_PROGRAM_DIR}/quillix-cli")

# The capture programs leave the package for root alone; the maintainer script hands them to the
# group and gives them the capture capabilities.
install(TARGETS quillix quillix-cli DESTINATION ${QUILLIX_PROGRAM_DIR}
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
install(TARGETS codec sinken DESTINATION ${QUILLIX_PROGRAM_DIR})
# The launcher's helper for the TLS key log, which every user may run: turning the key log on needs
# no group.
install(TARGETS quillix-key-log DESTINATION ${QUILLIX_PROGRAM_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/help/ DESTINATION share/quillix-dodar/help)

set(packaging_out ${CMAKE_BINARY_DIR}/packaging)
# The launcher finds the programs at ../${QUILLIX_PROGRAM_DIR} from its own folder; in the build tree
# a link leads from there to the programs, so that the launcher configured here runs as installed.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
file(CREATE_LINK ../bin ${CMAKE_BINARY_DIR}/${QUILLIX_PROGRAM_DIR} SYMBOLIC)
configure_file(${CMAKE_SOURCE_DIR}/packaging/quillix-dodar.in ${packaging_out}/quillix-dodar @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
install(PROGRAMS ${packaging_out}/quillix-dodar DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/quillix-dodar.desktop DESTINATION share/applications)
foreach(size 16 32 48 64 128 256)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/128-${size}.png DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME quillix-dodar.png)
endforeach()

# Links: help/ beside the programs, and the programs on PATH.
install(CODE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(MAKE_DIRECTORY "${root}/bin")
  file(CREATE_LINK ../../share/quillix-dodar/help "${root}/lib/quillix-dodar/help" SYMBOLIC)
  file(CREATE_LINK ../lib/quillix-dodar/quillix "${root}/bin/quillix" SYMBOLIC)
  file(CREATE_LINK ../lib/quillix-dodar/quillix-cli "${root}/bin/quillix-cli" SYMBOLIC)
]])

# The browser companion's native messaging host beside the other programs, and its manifests where
# Chromium, Google Chrome and Firefox read them for every user, naming the host by its absolute path.
install(TARGETS quillix-browser-host DESTINATION ${QUILLIX_PROGRAM_DIR})
# The extension, one folder per browser, linked where Debian's chromium launcher and Firefox ESR
# load every extension installed on the machine, as Debian's webext-* packages do. Google Chrome
# loads none from there: its users add the chromium folder themselves.
install(DIRECTORY ${QUILLIX_EXTENSION_DIR}/chromium ${QUILLIX_EXTENSION_DIR}/firefox DESTINATION share/quillix-dodar/browser)
install(CODE [[
  set(share "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share")
  file(MAKE_DIRECTORY "${share}/chromium/extensions" "${share}/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}")
  file(CREATE_LINK ../../quillix-dodar/browser/chromium "${share}/chromium/extensions/quillix-dodar" SYMBOLIC)
  file(CREATE_LINK ../../../quillix-dodar/browser/firefox
       "${share}/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/companion@quillix-dodar.org" SYMBOLIC)
]])
install(FILES ${CMAKE_SOURCE_DIR}/packaging/chromium-extension-list DESTINATION /etc/chromium.d RENAME quillix-dodar)
quillix_browser_host_manifests(${QUILLIX_PACKAGE_PREFIX}/${QUILLIX_PROGRAM_DIR}/quillix-browser-host
                               ${packaging_out}/browser-host)
set(host_manifest org.quillix_dodar.browser_host.json)
install(FILES ${packaging_out}/browser-host/chromium/${host_manifest} DESTINATION /etc/chromium/native-messaging-hosts)
install(FILES ${packaging_out}/browser-host/chromium/${host_manifest} DESTINATION /etc/opt/chrome/native-messaging-hosts)
install(FILES ${packaging_out}/browser-host/firefox/${host_manifest} DESTINATION lib/mozilla/native-messaging-hosts)

foreach(script postinst prerm postrm)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/${script}.in ${packaging_out}/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillix-dodar)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillix Dodar developers <quillix-dodar@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Video catcher: downloads and converts the videos played on this machine")
set(CPACK_PACKAGING_INSTALL_PREFIX ${QUILLIX_PACKAGE_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES TRUE)
# libcurl is loaded when the first download starts, so shlibdeps cannot see it; the encoder,
# the font, setcap and the folder and desktop helpers are outside programs and data.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libcap2-bin, passwd, libcurl4, ffmpeg, libavcodec-extra, fonts-liberation, xdg-user-dirs, xdg-utils")
# Names in Chinese, Japanese or Korean script show as boxes where no installed font covers them;
# the program runs without the font, so it is recommended rather than required.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${packaging_out}/postinst;${packaging_out}/prerm;${packaging_out}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
