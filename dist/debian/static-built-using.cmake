# Run by cpack once the package is built (CPACK_POST_BUILD_SCRIPTS): adds the
# Static-Built-Using field, which CPack cannot write. It names the Debian
# source packages whose code the static executable contains, at the versions
# installed now, so that a security update of one of them finds this package.
#
# CPACK_CPUSLACK_LINKED_FILES: a file of each package that went into the
# executable (the archives it links, a header of each header-only library).

# Only the Debian package has such a field.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()

execute_process(COMMAND dpkg-query --search ${CPACK_CPUSLACK_LINKED_FILES}
                OUTPUT_VARIABLE owners COMMAND_ERROR_IS_FATAL ANY)
# Lines "package[:arch]: path"; the package name ends at the first colon.
string(REGEX MATCHALL "(^|\n)[^:\n]+" packages "${owners}")
list(TRANSFORM packages STRIP)
list(REMOVE_DUPLICATES packages)

# A cross-compiler's runtimes (libc6-dev-arm64-cross, libstdc++-12-dev-arm64-cross)
# come from the sources cross-toolchain-base and gcc-12-cross, which repackage
# the target's glibc and gcc; their Built-Using names those, at the versions
# compiled in, beside binutils and linux, which built the toolchain but put no
# code into the archives. A security update of glibc or gcc must find the
# package, so these name glibc and gcc, as a native build's do.
execute_process(COMMAND dpkg-query --show
                        "--showformat=\${source:Package} (= \${source:Version})|\${Built-Using}\n" ${packages}
                OUTPUT_VARIABLE lines OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" lines "${lines}")
set(sources)
foreach(line IN LISTS lines)
  string(REGEX MATCH "^[^|]*" source "${line}")
  string(REGEX REPLACE "^[^|]*[|]" "" built_using "${line}")
  if(built_using STREQUAL "")
    list(APPEND sources "${source}")
  else()
    string(REGEX MATCHALL "(glibc|gcc-[0-9]+) [(]= [^)]+[)]" runtimes "${built_using}")
    if(NOT runtimes)
      message(FATAL_ERROR "Static-Built-Using: ${source} names no glibc or gcc in its Built-Using: ${built_using}")
    endif()
    list(APPEND sources ${runtimes})
  endif()
endforeach()
list(REMOVE_DUPLICATES sources)
list(SORT sources)
list(JOIN sources ", " field)

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  # CPack ends the paragraph with a blank line; the field must come before it.
  file(READ ${tree}/DEBIAN/control control)
  string(STRIP "${control}" control)
  file(WRITE ${tree}/DEBIAN/control "${control}\nStatic-Built-Using: ${field}\n")
  execute_process(COMMAND dpkg-deb --root-owner-group --build ${tree} ${deb}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
