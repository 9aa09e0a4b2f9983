# Has Zig build libc++ and libc++abi for a macOS target and copies the two
# static archives to DIR. Zig builds them (once per target, in its cache)
# for a program that takes libc++; its link line names the archives.
#
#   cmake -DZIG=<zig> -DTARGET=<zig target> -DDIR=<dir> -P macos_runtime.cmake
file(MAKE_DIRECTORY ${DIR})
file(WRITE ${DIR}/probe.cpp "#include <string>\nint main() { return static_cast<int>(std::string(\"probe\").size()); }\n")
execute_process(
  COMMAND ${ZIG} build-exe -target ${TARGET} -O ReleaseFast -lc++
          ${DIR}/probe.cpp -femit-bin=${DIR}/probe --verbose-link
  WORKING_DIRECTORY ${DIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${ZIG} could not build libc++ for ${TARGET}:\n${out}")
endif()
# The last link line is the program's: its inputs are the archives.
string(REGEX MATCHALL "[^\n]*zig ld [^\n]*" links "${out}")
list(POP_BACK links link)
foreach(name c++abi c++)
  string(REPLACE "+" "\\+" pattern "/lib${name}\\.a")
  string(REGEX MATCH "[^ ]*${pattern}" archive "${link}")
  if(NOT archive OR NOT EXISTS ${archive})
    message(FATAL_ERROR "no lib${name}.a on Zig's link line:\n${link}")
  endif()
  file(COPY ${archive} DESTINATION ${DIR})
endforeach()
file(REMOVE ${DIR}/probe ${DIR}/probe.cpp)
