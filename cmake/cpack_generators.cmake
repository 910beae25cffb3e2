# cpack_generators.cmake - what differs between cpack's generators: only the archives hold a top
# folder (lzlift-VERSION-Linux/); a .deb installs its files below /usr itself.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
