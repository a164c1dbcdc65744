# Runs the demo's whole shop session against the stand-in merchant and passes when the demo
# exits with 0 and its summary says that every step passed.
#   cmake -DDEMO=<demo_shop> -P RunDemoSession.cmake
execute_process(COMMAND ${DEMO} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
message("${output}")
if(errors)
  message("${errors}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the demo exited with ${status}")
endif()
if(NOT output MATCHES "\n([0-9]+) of ([0-9]+) steps passed, 0 failed, 0 skipped, in ")
  message(FATAL_ERROR "the summary is missing or some step did not pass")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL CMAKE_MATCH_2 OR CMAKE_MATCH_1 EQUAL 0)
  message(FATAL_ERROR "${CMAKE_MATCH_1} of ${CMAKE_MATCH_2} steps passed")
endif()
