# Runs BuildInfo.cmake on a plain directory and on one inside a fresh git
# repository: neither is the project's checkout, so neither names a commit.
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/plain" "${WORK}/repo/unpacked")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" init -q "${WORK}/repo" RESULT_VARIABLE failed)
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${WORK}/repo" -c user.name=t -c user.email=t@t
                          commit -q --allow-empty -m x RESULT_VARIABLE failed)
endif()
foreach(dir plain repo/unpacked)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${WORK}/${dir} -DVERSION=9.8 -DOUTPUT=${WORK}/out.cpp
                          -P "${SCRIPT}" RESULT_VARIABLE failed)
  file(READ "${WORK}/out.cpp" text)
  if(failed OR NOT text MATCHES "return \\{\"9\\.8\", \"\", false\\};")
    message(FATAL_ERROR "${dir}: expected version 9.8 without a commit, got:\n${text}")
  endif()
endforeach()
if(GIT_FOUND)
  # The repository itself is a checkout: its commit is named.
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${WORK}/repo -DVERSION=9.8 -DOUTPUT=${WORK}/out.cpp
                          -P "${SCRIPT}")
  file(READ "${WORK}/out.cpp" text)
  if(NOT text MATCHES "return \\{\"9\\.8\", \"[0-9a-f]+\", false\\};")
    message(FATAL_ERROR "repo: expected its commit, got:\n${text}")
  endif()
endif()
file(REMOVE_RECURSE "${WORK}")
message("build info: no commit outside a checkout, the commit inside one")
