# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE): the RPM
# package installs only the component "cpuslack", without the Debian-only
# files (README.Debian, lintian's overrides). Each entry is
# "build directory;project;component;subdirectory".
if(CPACK_GENERATOR STREQUAL "RPM")
  string(REPLACE ";ALL;" ";cpuslack;" CPACK_INSTALL_CMAKE_PROJECTS "${CPACK_INSTALL_CMAKE_PROJECTS}")
endif()
