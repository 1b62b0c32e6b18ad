# What `cmake --install` puts where, and the Debian packages `cpack -G DEB` makes of it: the
# player with its desktop entry, file types, icons and manual page (component player, package
# kelvaton), and the libraries with their headers, CMake package and pkg-config file (component
# dev, package kelvaton-dev).
include(CMakePackageConfigHelpers)

set(KELVATON_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Kelvaton)
install(TARGETS platform sfsys snd EXPORT KelvatonTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/sfsys/include/sfsys/sfsys.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvaton/sfsys COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/snd/include/snd/snd.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvaton/snd COMPONENT dev)
install(EXPORT KelvatonTargets NAMESPACE Kelvaton:: DESTINATION ${KELVATON_CMAKE_DIR}
  COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KelvatonConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KelvatonConfig.cmake INSTALL_DESTINATION ${KELVATON_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KelvatonConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KelvatonConfig.cmake
  ${PROJECT_BINARY_DIR}/KelvatonConfigVersion.cmake
  DESTINATION ${KELVATON_CMAKE_DIR} COMPONENT dev)
# Relative to the file itself, so that a package installed under another prefix still finds its
# libraries.
file(RELATIVE_PATH KELVATON_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KELVATON_PC_TO_PREFIX "${KELVATON_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/kelvaton.pc.in ${PROJECT_BINARY_DIR}/kelvaton.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelvaton.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(KELVATON_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/kelvaton)
set(share ${PROJECT_SOURCE_DIR}/app/share)
# Compressed, as manual pages and changelogs are on Debian.
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/kelvaton.1.gz ${PROJECT_BINARY_DIR}/changelog.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/docs/kelvaton.1 > ${PROJECT_BINARY_DIR}/kelvaton.1.gz
  COMMAND gzip -9nc ${share}/changelog > ${PROJECT_BINARY_DIR}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/kelvaton.1 ${share}/changelog VERBATIM)
add_custom_target(kelvaton_docs ALL DEPENDS ${PROJECT_BINARY_DIR}/kelvaton.1.gz
  ${PROJECT_BINARY_DIR}/changelog.gz)
if(KELVATON_BUILD_APP)
  install(FILES ${share}/org.kelvaton.Kelvaton.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT player)
  install(FILES ${share}/org.kelvaton.Kelvaton.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages COMPONENT player)
  install(FILES ${PROJECT_BINARY_DIR}/kelvaton.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT player)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md ${share}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
    DESTINATION ${KELVATON_DOC_DIR} COMPONENT player)
endif()
install(FILES ${share}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kelvaton-dev COMPONENT dev)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvaton)
set(CPACK_PACKAGE_VENDOR "The Kelvaton developers")
set(CPACK_PACKAGE_CONTACT "The Kelvaton developers <maintainers@kelvaton.example.org>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL player dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PLAYER_PACKAGE_NAME kelvaton)
# The first line of a description is its synopsis.
set(CPACK_DEBIAN_PLAYER_DESCRIPTION "player for multichannel and Ambisonic B-format soundfiles
Kelvaton opens one soundfile (RIFF WAVE, WAVE_FORMAT_EXTENSIBLE and its
Ambisonic B-format variant .amb, AIFF, AIFC), shows its format and PEAK
levels, and plays it with Play, Stop and Rewind. Four-channel first-order
B-format can be decoded to a square of four loudspeakers.")
set(CPACK_DEBIAN_PLAYER_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_DEV_PACKAGE_NAME kelvaton-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "liblnk-dev")
set(CPACK_DEBIAN_DEV_DESCRIPTION "soundfile libraries of the Kelvaton player
SFSYS reads and updates RIFF WAVE (with WAVE_FORMAT_EXTENSIBLE and Ambisonic
B-format), AIFF and AIFC headers and sample data; snd reads their samples as
32-bit floats. Static libraries, headers, a CMake package
(find_package(Kelvaton)) and a pkg-config file.")
include(CPack)
