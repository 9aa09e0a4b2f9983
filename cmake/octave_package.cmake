# Makes the Octave package OUTPUT (arvel-VERSION.tar.gz), staged in
# STAGE_DIR: DESCRIPTION, INDEX and COPYING (the licence and the
# third-party notices); inst/ with the toolbox functions and CONTENTS
# (Contents.m); src/ with the plug-in's sources and headers, those of
# src/core and src/mex in one folder, each at its path below its own
# (src/core/kd/build.h as kd/build.h); two unity sources, Arvel_core.cpp
# and Arvel_gateway.cpp, that include CORE_SOURCES and GATEWAY_SOURCES in
# their order, as the project's CMake build compiles the core and the
# gateway; the version script; and the Makefile that pkg install runs, made
# from packaging/octave/Makefile.in with the names of ENTRY_POINTS. Lists
# are joined by "|".
#
#   cmake -DSOURCE_DIR=... -DSTAGE_DIR=... -DOUTPUT=... -DVERSION=...
#         -DRELEASE_DATE=yyyy-mm-dd -DCONTENTS=... -DCORE_SOURCES=a.cpp|b.cpp
#         -DGATEWAY_SOURCES=c.cpp|d.cpp -DENTRY_POINTS=name|name
#         -P octave_package.cmake
cmake_minimum_required(VERSION 3.18)
set(name arvel-${VERSION})
set(package ${STAGE_DIR}/${name})
set(packaging ${SOURCE_DIR}/packaging/octave)
file(REMOVE_RECURSE ${STAGE_DIR})
file(MAKE_DIRECTORY ${package}/inst ${package}/src)

set(PROJECT_VERSION ${VERSION})
set(ARVEL_RELEASE_DATE ${RELEASE_DATE})
configure_file(${packaging}/DESCRIPTION.in ${package}/DESCRIPTION @ONLY)
file(COPY ${packaging}/INDEX DESTINATION ${package})
# COPYING, which pkg installs with the package: Arvel's licence, then the
# notices of the code compiled into its module.
file(READ ${SOURCE_DIR}/LICENSE licence)
file(READ ${SOURCE_DIR}/THIRD-PARTY-NOTICES notices)
file(WRITE ${package}/COPYING "${licence}\n\n${notices}")

file(COPY ${SOURCE_DIR}/toolbox/ DESTINATION ${package}/inst
     FILES_MATCHING PATTERN "*.m")
file(COPY ${CONTENTS} DESTINATION ${package}/inst)

foreach(list CORE_SOURCES GATEWAY_SOURCES ENTRY_POINTS)
  string(REPLACE "|" ";" ${list} "${${list}}")
endforeach()

# The path in the package's src/ of a file of src/<layer>/.
function(package_path var file)
  file(RELATIVE_PATH path ${SOURCE_DIR}/src ${file})
  if(NOT path MATCHES "^(core|mex)/(.+)$")
    message(FATAL_ERROR "${file} is not in src/core or src/mex")
  endif()
  set(${var} ${CMAKE_MATCH_2} PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE headers ${SOURCE_DIR}/src/core/*.h ${SOURCE_DIR}/src/mex/*.h)
set(staged "")
foreach(file ${CORE_SOURCES} ${GATEWAY_SOURCES} ${headers})
  package_path(path ${file})
  if(path IN_LIST staged)
    message(FATAL_ERROR "two files would be src/${path} in the package")
  endif()
  list(APPEND staged ${path})
  configure_file(${file} ${package}/src/${path} COPYONLY)
endforeach()
file(COPY ${SOURCE_DIR}/cmake/Arvel.map DESTINATION ${package}/src)
list(JOIN ENTRY_POINTS " " ARVEL_ENTRY_POINTS)
configure_file(${packaging}/Makefile.in ${package}/src/Makefile @ONLY)

foreach(part core gateway)
  string(TOUPPER ${part} PART)
  set(unity "// The package's ${part} sources as one translation unit, in the order of\n// the project's CMake unity build of arvel_${part}.\n")
  foreach(file ${${PART}_SOURCES})
    package_path(path ${file})
    string(APPEND unity "#include \"${path}\"\n")
  endforeach()
  file(WRITE ${package}/src/Arvel_${part}.cpp "${unity}")
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E tar czf ${OUTPUT} --format=gnutar
          --mtime=${RELEASE_DATE} ${name}
  WORKING_DIRECTORY ${STAGE_DIR}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "could not write ${OUTPUT}")
endif()
