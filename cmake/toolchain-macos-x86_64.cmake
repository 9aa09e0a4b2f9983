# Cross build for macOS on Intel (Arvel.mexmaci64), macOS 11 or later:
#   (cd tools/zig && npm ci)
#   cmake -S . -B build-macos-x86_64 \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-macos-x86_64.cmake
set(ARVEL_MACOS_ARCH x86_64)
set(ARVEL_MACOS_MIN 11.0)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-macos-common.cmake)
