# install.cmake - what `cmake --install` puts where, on Linux and Windows alike: the program and
# lzlift-inspect in bin/, the manual page in share/man/man1/. The stand-in codec library is installed
# only with -DLZLIFT_INSTALL_STANDIN=ON: it cannot rebuild the vendor's streams, and in bin/ it would be
# the library the program loads, in place of the vendor's.
include(GNUInstallDirs)

option(LZLIFT_INSTALL_STANDIN "Install the stand-in codec library beside the program" OFF)

install(TARGETS lzlift RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET lzlift-inspect)
  install(TARGETS lzlift-inspect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/doc/lzlift.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

if(LZLIFT_INSTALL_STANDIN)
  if(NOT TARGET standin_library)
    message(FATAL_ERROR "LZLIFT_INSTALL_STANDIN is ON, but this build has no stand-in library")
  endif()
  # The program looks for its library beside its own file only, so the library goes to bin/ too, on
  # every platform; only the library file itself, no import library.
  install(PROGRAMS $<TARGET_FILE:standin_library> DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
