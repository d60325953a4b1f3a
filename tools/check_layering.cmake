# Fails when a headless subsystem includes Qt or VTK headers or links them.
#
#   cmake -DSOURCE_DIR=<root> -DDIRS="stack;mls;results;pipeline" -DLINKS=<file> -P check_layering.cmake
#
# LINKS holds one line "<target>: <library>" for everything the targets of
# those directories link, directly or through other targets (written by
# tests/layering/CMakeLists.txt when the build is configured).
cmake_minimum_required(VERSION 3.20)

set(include_pattern "^[ \t]*#[ \t]*include[ \t]*[<\"](Qt[A-Za-z]*/|Q[A-Z][A-Za-z0-9]*(\\.h)?[>\"]|QVTK|vtk[A-Za-z0-9_]*\\.h)")
set(library_pattern "(^|[^A-Za-z])(Qt[56]?::|Qt[56][A-Z]|VTK::|vtk[A-Z]|libvtk)")

set(violations 0)
foreach(dir IN LISTS DIRS)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${dir}/*.h" "${SOURCE_DIR}/${dir}/*.hpp" "${SOURCE_DIR}/${dir}/*.cpp"
       "${SOURCE_DIR}/${dir}/*.cc")
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(line MATCHES "${include_pattern}")
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
        message("${shown}:${number}: includes a GUI header: ${line}")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

file(STRINGS "${LINKS}" links)
foreach(link IN LISTS links)
  string(REGEX REPLACE "^[^:]*: " "" library "${link}")
  if(library MATCHES "${library_pattern}")
    message("${link}: links a GUI library")
    math(EXPR violations "${violations} + 1")
  endif()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "layering: ${violations} violation(s); ${DIRS} must not use Qt or VTK")
endif()
message("layering: ${DIRS} use neither Qt nor VTK")
