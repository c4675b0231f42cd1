# Fails when a parameterized test of the given programs (PROGRAMS, separated
# by commas) has a case without a name of its own: the test list then shows
# a number, or the bytes of the parameter's object, pointers included, and
# the test is called differently from one build to the next.
string(REPLACE "," ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
  execute_process(COMMAND ${program} --gtest_list_tests
                  OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_list_tests ended with ${status}")
  endif()
  string(REGEX MATCHALL "[^\n]*(/[0-9]+  # GetParam|-byte object <)[^\n]*" unnamed "${listing}")
  if(unnamed)
    string(REPLACE ";" "\n" unnamed "${unnamed}")
    message(FATAL_ERROR "cases without a name in ${program}:\n${unnamed}")
  endif()
endforeach()
