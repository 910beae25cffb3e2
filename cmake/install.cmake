# install.cmake - what `cmake --install` puts where, on Linux and Windows alike: the program and
# lzlift-inspect in bin/, the manual page (gzipped) in share/man/man1/; and the packages that cpack makes of
# that. The program looks for the codec library in its own directory, then in ../lib/lzlift/ next to
# it: lib/lzlift/ of the installed layout is the library's place (/usr/lib/lzlift/ in the .deb).
#
# Two components, each a package of its own: lzlift (the program, lzlift-inspect, their pages and
# notes) and standin (the stand-in codec library in lib/lzlift/, lzlift-mksample and the demo), so
# that a package install can run the demo while the stand-in, which cannot rebuild the vendor's
# streams and would be loaded in place of the vendor's library, is never installed by accident. A
# plain `cmake --install BUILD` installs the standin component only with -DLZLIFT_INSTALL_STANDIN=ON;
# `cmake --install BUILD --component standin` installs it alone.
include(GNUInstallDirs)

option(LZLIFT_INSTALL_STANDIN "Install the stand-in codec library and lzlift-mksample with the program" OFF)
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME lzlift)
if(LZLIFT_INSTALL_STANDIN)
  set(LZLIFT_STANDIN_EXCLUDE "")
else()
  set(LZLIFT_STANDIN_EXCLUDE EXCLUDE_FROM_ALL)
endif()
# The program derives this place from its own path, whatever the platform's own library folder is.
set(LZLIFT_LIBRARY_INSTALL_DIR lib/lzlift)

install(TARGETS lzlift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET lzlift-inspect)
  install(TARGETS lzlift-inspect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
# The manual pages go in compressed, as Debian's policy asks (gzip -9n: no name or time inside, so
# that the same page always gives the same bytes); without gzip, as they are.
find_program(LZLIFT_GZIP gzip)
# Installs ASOURCE, gzipped to ANAME.gz in the build folder when gzip is there, into ADESTINATION.
# Further arguments (COMPONENT standin EXCLUDE_FROM_ALL) go to install().
function(lzlift_install_gzipped ASOURCE ANAME ADESTINATION)
  get_filename_component(folder ${ADESTINATION} NAME)
  set(target_name lzlift_gzip_${folder}_${ANAME})
  string(REGEX REPLACE "[^A-Za-z0-9_]" "_" target_name ${target_name})
  if(LZLIFT_GZIP)
    set(gzipped ${CMAKE_BINARY_DIR}/gzipped/${folder}/${ANAME}.gz)
    add_custom_command(OUTPUT ${gzipped} COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gzipped/${folder}
                       COMMAND ${LZLIFT_GZIP} -9nc ${ASOURCE} > ${gzipped} DEPENDS ${ASOURCE} VERBATIM)
    add_custom_target(${target_name} ALL DEPENDS ${gzipped})
    install(FILES ${gzipped} DESTINATION ${ADESTINATION} ${ARGN})
  else()
    install(FILES ${ASOURCE} DESTINATION ${ADESTINATION} RENAME ${ANAME} ${ARGN})
  endif()
endfunction()
lzlift_install_gzipped(${PROJECT_SOURCE_DIR}/doc/lzlift.1 lzlift.1 ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET lzlift-inspect)
  lzlift_install_gzipped(${PROJECT_SOURCE_DIR}/doc/lzlift-inspect.1 lzlift-inspect.1 ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(LZLIFT_MAINTAINER "lzlift maintainers <maintainers@lzlift.org>" CACHE STRING
    "The maintainer named by the .deb packages and their changelogs: Name <address>")
# The copyright note and the changelog of a native Debian package, which each .deb must hold.
# PACKAGE: the package's name, the first word of its changelog.
if(NOT WIN32)
  foreach(PACKAGE lzlift lzlift-standin)
    configure_file(${PROJECT_SOURCE_DIR}/doc/changelog.in ${CMAKE_BINARY_DIR}/${PACKAGE}/changelog @ONLY)
  endforeach()
  lzlift_install_gzipped(${CMAKE_BINARY_DIR}/lzlift/changelog changelog ${CMAKE_INSTALL_DATAROOTDIR}/doc/lzlift)
  install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lzlift)
endif()

if(LZLIFT_INSTALL_STANDIN AND NOT TARGET standin_library)
  message(FATAL_ERROR "LZLIFT_INSTALL_STANDIN is ON, but this build has no stand-in library")
endif()
if(TARGET standin_library)
  # Only the library file itself, not executable (a .deb's shared library is not), stripped with the
  # programs; the import library of the Windows build goes into a component that nothing installs.
  install(TARGETS standin_library
          RUNTIME DESTINATION ${LZLIFT_LIBRARY_INSTALL_DIR} COMPONENT standin ${LZLIFT_STANDIN_EXCLUDE}
                  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
          LIBRARY DESTINATION ${LZLIFT_LIBRARY_INSTALL_DIR} COMPONENT standin ${LZLIFT_STANDIN_EXCLUDE}
                  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
          ARCHIVE DESTINATION ${LZLIFT_LIBRARY_INSTALL_DIR} COMPONENT standin_import EXCLUDE_FROM_ALL)
  if(TARGET lzlift-mksample)
    install(TARGETS lzlift-mksample RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT standin
            ${LZLIFT_STANDIN_EXCLUDE})
  endif()
  # The demo, run from the package as bash /usr/share/lzlift-standin/demo.sh.
  install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/demo.sh DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lzlift-standin
          COMPONENT standin ${LZLIFT_STANDIN_EXCLUDE})
  if(NOT WIN32)
    lzlift_install_gzipped(${CMAKE_BINARY_DIR}/lzlift-standin/changelog changelog
                           ${CMAKE_INSTALL_DATAROOTDIR}/doc/lzlift-standin COMPONENT standin ${LZLIFT_STANDIN_EXCLUDE})
    install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lzlift-standin
            COMPONENT standin ${LZLIFT_STANDIN_EXCLUDE})
  endif()
endif()

# Packages of the installed layout, made by `cpack` in the build folder, one per component: a .tar.gz
# each and, off Windows, a .deb each that installs below /usr. They hold what `cmake --install` of
# the component puts in place, nothing more.
set(CPACK_PACKAGE_NAME lzlift)
set(CPACK_PACKAGE_VENDOR "lzlift")
set(CPACK_PACKAGE_CONTACT "${LZLIFT_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR TGZ DEB)
endif()
set(CPACK_COMPONENTS_ALL lzlift)
if(TARGET standin_library)
  list(APPEND CPACK_COMPONENTS_ALL standin)
endif()
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
# The archives keep their top folder, lzlift-VERSION-Linux/; the .deb files install below /usr.
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_generators.cmake)
set(CPACK_ARCHIVE_LZLIFT_FILE_NAME lzlift-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
set(CPACK_ARCHIVE_STANDIN_FILE_NAME lzlift-standin-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_LZLIFT_PACKAGE_NAME lzlift)
set(CPACK_DEBIAN_STANDIN_PACKAGE_NAME lzlift-standin)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LZLIFT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_LICENSE Apache-2.0)
# Each description: the synopsis line, then the extended description below it (lines within 80).
set(CPACK_COMPONENT_LZLIFT_DESCRIPTION
    "Swaps Oodle-compressed streams in data for their decoded bytes, and back\n\
lzlift e replaces every Oodle stream in its input that it can compress again\n\
bit for bit by its decoded bytes, so that a general compressor shrinks them;\n\
lzlift d restores the input byte for byte. It needs the vendor's Oodle core\n\
library, which this package does not contain: put oo2core_7_linux64.so (or\n\
version 4, 5 or 6) into /usr/lib/lzlift/, the place it is looked for after the\n\
program's own directory /usr/bin/.")
set(CPACK_COMPONENT_STANDIN_DESCRIPTION
    "Stand-in codec library and sample maker for trying lzlift\n\
lzlift's own stand-in for the Oodle core library, installed where lzlift looks\n\
for its library (/usr/lib/lzlift/oo2core_7_linux64.so), and lzlift-mksample,\n\
which makes sample data laid out like a game archive with it. Together with\n\
lzlift they run the demo: bash /usr/share/lzlift-standin/demo.sh. The stand-in\n\
cannot rebuild streams made by the vendor's library: remove this package before\n\
putting the vendor's library in its place.")
set(CPACK_DEBIAN_STANDIN_PACKAGE_DEPENDS "lzlift (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the C and C++ runtimes they link, found by dpkg-shlibdeps
include(CPack)
