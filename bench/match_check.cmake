# ctest's check of pirax-match on a recorded run: the rows and steps it writes must be the ones
# kept beside the run (written when the run was recorded).
#   cmake -DMATCH=<pirax-match> -DDATA=<folder> -DOUT=<folder> -P match_check.cmake
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${MATCH} --trace ${DATA}/board.trace --values ${DATA}/values.csv
                        --median 5 --mean 5 --rows ${OUT}/rows.txt --steps ${OUT}/steps.txt
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pirax-match failed: ${rc}")
endif()
foreach(f IN ITEMS rows.txt steps.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${f} ${DATA}/${f}
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${OUT}/${f} differs from ${DATA}/${f}")
  endif()
endforeach()
