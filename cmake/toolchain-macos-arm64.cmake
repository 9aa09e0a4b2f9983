# Cross build for macOS on Apple silicon (Arvel.mexmaca64), macOS 11 or later:
#   (cd tools/zig && npm ci)
#   cmake -S . -B build-macos-arm64 \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-macos-arm64.cmake
set(ARVEL_MACOS_ARCH arm64)
set(ARVEL_MACOS_MIN 11.0)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-macos-common.cmake)
