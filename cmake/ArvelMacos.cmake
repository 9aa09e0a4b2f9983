# macOS builds of the plug-in.
#
# arvel_add_macos_plugin(<target> <suffix>)
#   The plug-in for MATLAB on macOS: a bundle that exports _mexFunction
#   alone, linked as MATLAB links one, in the two-level namespace with every
#   symbol bound at link time (-undefined error), against libmex, libmx and
#   libmat (standin/, install names @rpath/lib<name>.dylib) and libSystem,
#   with no rpath of its own: MATLAB's own rpath finds its libraries.
#
#   Cross-built with Zig (cmake/toolchain-macos-*.cmake), the module carries
#   its C++ runtime: Zig's libc++ and libc++abi for the target, linked in
#   statically, so that it needs of the system libSystem alone and its
#   math functions (log, pow, sin) are libSystem's. Built on a Mac with
#   Apple's compiler, it takes the system's libc++ as any module does.
function(arvel_add_macos_plugin target suffix)
  arvel_add_plugin(${target} SUFFIX ${suffix}
    LIBRARIES arvel_standin_mex arvel_standin_mx arvel_standin_mat)
  target_link_options(${target} PRIVATE "LINKER:-undefined,error")
  if(ARVEL_ZIG)
    arvel_macos_runtime(runtime)
    target_link_libraries(${target} PRIVATE ${runtime})
    add_dependencies(${target} arvel_macos_runtime)
  endif()
  arvel_add_plugin_folder(${target} ${PROJECT_BINARY_DIR}/matlab)
endfunction()

# arvel_macos_runtime(<var>)
#   Sets <var> to the static libc++abi and libc++ that Zig builds for the
#   target at build time (cmake/macos_runtime.cmake), in that order, copied
#   into the build tree; the target arvel_macos_runtime makes them.
function(arvel_macos_runtime var)
  set(dir ${PROJECT_BINARY_DIR}/macos-runtime)
  set(archives ${dir}/libc++abi.a ${dir}/libc++.a)
  if(NOT TARGET arvel_macos_runtime)
    add_custom_command(OUTPUT ${archives}
      COMMAND ${CMAKE_COMMAND} -DZIG=${ARVEL_ZIG} -DTARGET=${ARVEL_ZIG_TARGET}
              -DDIR=${dir} -P ${PROJECT_SOURCE_DIR}/cmake/macos_runtime.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/cmake/macos_runtime.cmake ${ARVEL_ZIG}
      COMMENT "libc++ and libc++abi for ${ARVEL_ZIG_TARGET}, built by Zig"
      VERBATIM)
    add_custom_target(arvel_macos_runtime DEPENDS ${archives})
  endif()
  set(${var} ${archives} PARENT_SCOPE)
endfunction()
