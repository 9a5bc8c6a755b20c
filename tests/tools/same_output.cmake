# Runs a data tool twice and fails unless the two outputs are byte for byte the same.
# -DTOOL=<program> -DOUT=<scratch prefix> [-DPART=<file inside the output, for a tool that
# writes a folder>]
foreach(run a b)
  file(REMOVE_RECURSE ${OUT}.${run})
  execute_process(COMMAND ${TOOL} ${OUT}.${run} RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${TOOL} failed: ${rc}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}.a${PART} ${OUT}.b${PART}
                RESULT_VARIABLE diff)
file(REMOVE_RECURSE ${OUT}.a ${OUT}.b)
if(NOT diff EQUAL 0)
  message(FATAL_ERROR "${TOOL} wrote different bytes on two runs")
endif()
