# Writes OUTPUT, a source file defining ProgramBuildInfo(): VERSION and, when
# SOURCE_DIR is a git checkout, its commit and whether it has uncommitted
# changes. Run at every build; the file is rewritten only when that changes.
#
#   cmake -DSOURCE_DIR=<root> -DVERSION=<x.y> -DOUTPUT=<file.cpp> -P BuildInfo.cmake
cmake_minimum_required(VERSION 3.20)

set(commit "")
set(modified "false")
find_package(Git QUIET)
if(GIT_FOUND)
  # Only the project's own checkout counts, not one it happens to lie in.
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  file(REAL_PATH "${SOURCE_DIR}" source)
  if(NOT failed)
    file(REAL_PATH "${top}" top)
  endif()
  if(NOT failed AND top STREQUAL source)
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --verify HEAD
                    OUTPUT_VARIABLE head RESULT_VARIABLE failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT failed AND top STREQUAL source AND head MATCHES "^[0-9a-f]+$")
    set(commit "${head}")
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" status --porcelain --untracked-files=no
                    OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND NOT changes STREQUAL "")
      set(modified "true")
    endif()
  endif()
endif()

set(text "// Written by BuildInfo.cmake at build time.
#include \"caryndel/RunRecord.h\"

caryndel::BuildInfo caryndel::ProgramBuildInfo()
{
    return {\"${VERSION}\", \"${commit}\", ${modified}};
}
")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUTPUT}" "${text}")
endif()
