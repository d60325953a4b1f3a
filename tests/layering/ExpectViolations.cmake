# Runs the layering check on the fixture and fails unless it fails with the
# report in fixture/expected.txt.
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${FIXTURE} -DDIRS=headless -DLINKS=${FIXTURE}/links.txt
                        -P ${CHECK}
                RESULT_VARIABLE status ERROR_VARIABLE report)
file(READ "${FIXTURE}/expected.txt" expected)
if(status EQUAL 0)
  message(FATAL_ERROR "the check passed the fixture:\n${report}")
endif()
string(FIND "${report}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the check reported\n${report}\ninstead of\n${expected}")
endif()
string(FIND "${report}" "layering: 7 violation(s)" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the check miscounted:\n${report}")
endif()
