# The MATLAB module of this platform built against an installed MATLAB
# (ARVEL_WITH_MATLAB): MATLAB's own mex.h, libmex, libmx and libmat, found by
# CMake's FindMatlab (Matlab_ROOT_DIR picks an installation), with the
# separate-complex API of R2017b. The module takes MATLAB's extension for the
# platform: Arvel.mexa64, Arvel.mexw64, Arvel.mexmaci64 or Arvel.mexmaca64.
find_package(Matlab REQUIRED COMPONENTS MX_LIBRARY MAT_LIBRARY)

if(NOT Matlab_MEX_EXTENSION)
  if(WIN32)
    set(Matlab_MEX_EXTENSION mexw64)
  elseif(APPLE AND (CMAKE_OSX_ARCHITECTURES STREQUAL "arm64" OR
         (NOT CMAKE_OSX_ARCHITECTURES AND CMAKE_SYSTEM_PROCESSOR STREQUAL "arm64")))
    set(Matlab_MEX_EXTENSION mexmaca64)
  elseif(APPLE)
    set(Matlab_MEX_EXTENSION mexmaci64)
  else()
    set(Matlab_MEX_EXTENSION mexa64)
  endif()
endif()
set(ARVEL_MATLAB_MODULE Arvel.${Matlab_MEX_EXTENSION})

# The gateway is compiled here against MATLAB's mex.h; the core's objects
# are the build tree's one compile (arvel_core).
list(TRANSFORM ARVEL_GATEWAY_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/
     OUTPUT_VARIABLE arvel_gateway_sources)
matlab_add_mex(NAME ${ARVEL_MATLAB_MODULE} MODULE R2017b
  OUTPUT_NAME Arvel
  SRC ${arvel_gateway_sources}
  LINK_TO arvel_core ${Matlab_MAT_LIBRARY})
unset(arvel_gateway_sources)
set_target_properties(${ARVEL_MATLAB_MODULE} PROPERTIES
  OUTPUT_NAME Arvel PREFIX "" SUFFIX .${Matlab_MEX_EXTENSION}
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/plugin
  RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/plugin)
target_include_directories(${ARVEL_MATLAB_MODULE} PRIVATE
  ${PROJECT_SOURCE_DIR}/src/mex)
target_compile_definitions(${ARVEL_MATLAB_MODULE} PRIVATE ARVEL_HOST_MEX_H)
arvel_module_code(${ARVEL_MATLAB_MODULE})
if(MINGW)
  target_link_options(${ARVEL_MATLAB_MODULE} PRIVATE
    -static-libgcc -static-libstdc++)
endif()
arvel_add_plugin_folder(${ARVEL_MATLAB_MODULE} ${PROJECT_BINARY_DIR}/matlab)
