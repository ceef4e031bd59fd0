# Fills a file of the packaging from the program's tables, once the program is built:
#   cmake -DLOADER=varnel-loader -DMODE=bash|roff -DINPUT=FILE.in -DOUTPUT=FILE [-DVAR=VALUE]... -P
# @VARNEL_LANGUAGE@ becomes the output of "LOADER --list-words MODE"; the other @VAR@ as given.
execute_process(COMMAND ${LOADER} --list-words ${MODE}
  OUTPUT_VARIABLE VARNEL_LANGUAGE RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR VARNEL_LANGUAGE STREQUAL "")
  message(FATAL_ERROR "${LOADER} --list-words ${MODE} failed: ${result}")
endif()
configure_file(${INPUT} ${OUTPUT} @ONLY)
