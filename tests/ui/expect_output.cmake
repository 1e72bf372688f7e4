# Runs PROGRAM with ARGUMENTS (a list), through EMULATOR (a list) when one is given, and fails
# unless it exits 0, prints exactly EXPECTED and a newline on standard output, and nothing on
# standard error.
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGUMENTS}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status STREQUAL "0" OR NOT out STREQUAL "${EXPECTED}\n" OR NOT err STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} ${ARGUMENTS}: status ${status}\n"
    "stdout: [${out}]\nexpected: [${EXPECTED}\n]\nstderr: [${err}]")
endif()
