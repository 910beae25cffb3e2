# install.cmake - what `cmake --install` puts where, on Linux and Windows alike: the program and
# lzlift-inspect in bin/, the manual page in share/man/man1/; and the packages that cpack makes of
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
install(FILES ${PROJECT_SOURCE_DIR}/doc/lzlift.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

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
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "lzlift developers")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}\n\
lzlift e replaces every Oodle stream in its input that it can compress again bit for bit by its\n\
decoded bytes, so that a general compressor shrinks them; lzlift d restores the input byte for byte.\n\
It needs the vendor's Oodle core library, which this package does not contain: put\n\
oo2core_7_linux64.so (or version 4, 5 or 6) into /usr/lib/lzlift/, the place it is looked for after\n\
the program's own directory /usr/bin/.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)  # the C and C++ runtimes it links, found by dpkg-shlibdeps
include(CPack)
