# Link rules of the macOS cross builds (cmake/toolchain-macos-common.cmake),
# read after CMake's Darwin platform rules, which they replace: clang drives
# ld64.lld for the target, without the build machine's default libraries or
# compiler runtime. Every image takes libSystem from the stubs Zig ships,
# listed before the libraries of the target: where libSystem and the static
# C++ runtime both define a function (__cxa_thread_atexit), libSystem's is
# bound. Programs are not linked: nothing built for macOS runs here.
set(_arvel_link "${ARVEL_MACOS_LINK_DRIVER} --target=${ARVEL_CLANG_TARGET} -fuse-ld=lld -nostdlib")
set(CMAKE_CXX_CREATE_SHARED_LIBRARY
  "${_arvel_link} <CMAKE_SHARED_LIBRARY_CREATE_CXX_FLAGS> <LINK_FLAGS> -o <TARGET> <SONAME_FLAG> <TARGET_INSTALLNAME_DIR><TARGET_SONAME> <OBJECTS> ${ARVEL_MACOS_LIBSYSTEM} <LINK_LIBRARIES>")
set(CMAKE_CXX_CREATE_SHARED_MODULE
  "${_arvel_link} <CMAKE_SHARED_MODULE_CREATE_CXX_FLAGS> <LINK_FLAGS> -o <TARGET> <OBJECTS> ${ARVEL_MACOS_LIBSYSTEM} <LINK_LIBRARIES>")
unset(_arvel_link)

# What CMake's Darwin platform sets only where it runs on a Mac (it asks
# sw_vers for the system's version): the rpath flag, without which no
# target gets an @rpath install name.
set(CMAKE_SHARED_LIBRARY_RUNTIME_C_FLAG "-Wl,-rpath,")
set(CMAKE_SHARED_LIBRARY_RUNTIME_CXX_FLAG "-Wl,-rpath,")
# The compiler's verbose flag, without the linker's (-Wl,-v), which Zig
# refuses on a compile line.
set(CMAKE_CXX_VERBOSE_FLAG "-v")
