# install.cmake - what `cmake --install` puts where, on Linux and Windows alike: the program and
# lzlift-inspect in bin/, the manual page (gzipped) in share/man/man1/; and the packages that cpack makes of
# that. The program looks for the codec library in its own directory, then in ../lib/lzlift/ next to
# it: lib/lzlift/ of the installed layout is the library's place (/usr/lib/lzlift/ in the .deb). The
# stand-in codec library goes there only with -DLZLIFT_INSTALL_STANDIN=ON: it cannot rebuild the
# vendor's streams and would be loaded in place of the vendor's. Without that option it is still
# installable on its own, for tests of the layout: cmake --install BUILD --component standin.
include(GNUInstallDirs)

option(LZLIFT_INSTALL_STANDIN "Install the stand-in codec library in lib/lzlift/" OFF)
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
function(lzlift_install_gzipped ASOURCE ANAME ADESTINATION)
  if(LZLIFT_GZIP)
    set(gzipped ${CMAKE_BINARY_DIR}/${ANAME}.gz)
    add_custom_command(OUTPUT ${gzipped} COMMAND ${LZLIFT_GZIP} -9nc ${ASOURCE} > ${gzipped}
                       DEPENDS ${ASOURCE} VERBATIM)
    add_custom_target(lzlift_gzip_${ANAME} ALL DEPENDS ${gzipped})
    install(FILES ${gzipped} DESTINATION ${ADESTINATION})
  else()
    install(FILES ${ASOURCE} DESTINATION ${ADESTINATION} RENAME ${ANAME})
  endif()
endfunction()
lzlift_install_gzipped(${PROJECT_SOURCE_DIR}/doc/lzlift.1 lzlift.1 ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET lzlift-inspect)
  lzlift_install_gzipped(${PROJECT_SOURCE_DIR}/doc/lzlift-inspect.1 lzlift-inspect.1 ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(LZLIFT_MAINTAINER "lzlift developers <maintainers@lzlift.invalid>" CACHE STRING
    "The maintainer named by the .deb and its changelog: Name <address>")
# The copyright note and the changelog of a native Debian package, which a .deb must hold.
if(NOT WIN32)
  configure_file(${PROJECT_SOURCE_DIR}/doc/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
  lzlift_install_gzipped(${CMAKE_BINARY_DIR}/changelog changelog ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

if(LZLIFT_INSTALL_STANDIN AND NOT TARGET standin_library)
  message(FATAL_ERROR "LZLIFT_INSTALL_STANDIN is ON, but this build has no stand-in library")
endif()
if(TARGET standin_library)
  # Only the library file itself, no import library.
  if(LZLIFT_INSTALL_STANDIN)
    install(PROGRAMS $<TARGET_FILE:standin_library> DESTINATION ${LZLIFT_LIBRARY_INSTALL_DIR})
  else()
    install(PROGRAMS $<TARGET_FILE:standin_library> DESTINATION ${LZLIFT_LIBRARY_INSTALL_DIR}
            COMPONENT standin EXCLUDE_FROM_ALL)
  endif()
endif()

# Packages of the installed layout, made by `cpack` in the build folder: a .tar.gz and, off Windows, a
# .deb that installs below /usr. They hold what `cmake --install` puts in place, nothing more.
set(CPACK_PACKAGE_NAME lzlift)
set(CPACK_PACKAGE_VENDOR "lzlift")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Swaps Oodle-compressed streams in data for their decoded bytes, and back")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
if(WIN32)
  set(CPACK_GENERATOR TGZ)
else()
  set(CPACK_GENERATOR TGZ DEB)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LZLIFT_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The summary is the synopsis line; this is the extended description below it (lines within 80).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "lzlift e replaces every Oodle stream in its input that it can compress again\n\
bit for bit by its decoded bytes, so that a general compressor shrinks them;\n\
lzlift d restores the input byte for byte. It needs the vendor's Oodle core\n\
library, which this package does not contain: put oo2core_7_linux64.so (or\n\
version 4, 5 or 6) into /usr/lib/lzlift/, the place it is looked for after the\n\
program's own directory /usr/bin/.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the C and C++ runtimes it links, found by dpkg-shlibdeps
include(CPack)
