# Builds the plug-in module.
#
# arvel_add_plugin(<target> SUFFIX <ext> [HOST_MEX_H] [INCLUDES dirs...]
#                  [LIBRARIES libs...])
#
# The module links the core's objects (arvel_core) and the gateway's: those
# of arvel_gateway, or with HOST_MEX_H its own compile of the gateway
# against the host's own mex.h (found in INCLUDES) instead of the project's
# declarations of the host API. Only mexFunction is exported.
function(arvel_add_plugin target)
  cmake_parse_arguments(P "HOST_MEX_H" "SUFFIX" "INCLUDES;LIBRARIES" ${ARGN})
  if(P_HOST_MEX_H)
    list(TRANSFORM ARVEL_GATEWAY_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/
         OUTPUT_VARIABLE gateway)
    add_library(${target} MODULE ${gateway})
    arvel_module_code(${target})
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src/mex)
    target_compile_definitions(${target} PRIVATE ARVEL_HOST_MEX_H)
  else()
    add_library(${target} MODULE)
    target_link_libraries(${target} PRIVATE arvel_gateway)
    arvel_compile_options(${target})
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME Arvel PREFIX "" SUFFIX "${P_SUFFIX}"
    SKIP_BUILD_RPATH ON
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/plugin
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/plugin)
  target_include_directories(${target} SYSTEM PRIVATE ${P_INCLUDES})
  target_link_libraries(${target} PRIVATE arvel_core ${P_LIBRARIES})
  if(WIN32)
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/Arvel.def)
  elseif(APPLE)
    target_link_options(${target} PRIVATE
      "LINKER:-exported_symbol,_mexFunction")
  else()
    target_link_options(${target} PRIVATE
      "LINKER:--version-script=${PROJECT_SOURCE_DIR}/cmake/Arvel.map")
  endif()
endfunction()

# arvel_add_plugin_folder(<target> <folder> [INSTALL_DIR <dir>])
#
# Lays out a folder for the host's path: the module under each name it
# answers to, since the host picks the function by the file's name, the
# toolbox functions around them, Contents.m (ArvelToolbox.cmake), and the
# licence with the notices of the code compiled into the module. The
# same folder is installed as <prefix>/<dir>, by default arvel-<extension>
# (arvel-mexa64, say), and recorded in the global property
# ARVEL_INSTALL_FOLDERS as "<dir>=<module file>" for the install test.
set(ARVEL_LICENCE_FILES ${PROJECT_SOURCE_DIR}/LICENSE
    ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES)

function(arvel_add_plugin_folder target folder)
  cmake_parse_arguments(P "" "INSTALL_DIR" "" ${ARGN})
  get_target_property(suffix ${target} SUFFIX)
  if(NOT P_INSTALL_DIR)
    string(SUBSTRING ${suffix} 1 -1 extension)
    set(P_INSTALL_DIR arvel-${extension})
  endif()
  file(GLOB_RECURSE toolbox CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/toolbox/*.m)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.folder.stamp)
  set(copies "")
  foreach(name ${ARVEL_ENTRY_POINTS})
    list(APPEND copies COMMAND ${CMAKE_COMMAND} -E copy
         $<TARGET_FILE:${target}> ${folder}/${name}${suffix})
  endforeach()
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    ${copies}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/toolbox
            ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${ARVEL_TOOLBOX_CONTENTS} ${folder}
    COMMAND ${CMAKE_COMMAND} -E copy ${ARVEL_LICENCE_FILES} ${folder}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${target} ${toolbox} ${ARVEL_TOOLBOX_CONTENTS} ${ARVEL_LICENCE_FILES}
    VERBATIM)
  add_custom_target(${target}_folder ALL DEPENDS ${stamp})

  foreach(name ${ARVEL_ENTRY_POINTS})
    install(PROGRAMS $<TARGET_FILE:${target}> DESTINATION ${P_INSTALL_DIR}
            RENAME ${name}${suffix})
  endforeach()
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/toolbox/ DESTINATION ${P_INSTALL_DIR}
          FILES_MATCHING PATTERN "*.m")
  install(FILES ${ARVEL_TOOLBOX_CONTENTS} ${ARVEL_LICENCE_FILES}
          DESTINATION ${P_INSTALL_DIR})
  set_property(GLOBAL APPEND PROPERTY ARVEL_INSTALL_FOLDERS
               "${P_INSTALL_DIR}=$<TARGET_FILE:${target}>")
endfunction()
