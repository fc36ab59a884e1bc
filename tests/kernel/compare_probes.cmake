# SPDX-License-Identifier: MIT
# Runs kernel_probe linked with imgcore and with the foreign kernel over the
# same files and fails on any line that differs, but for a palette the
# foreign kernel made for a depth ("kernel"), whose colours are its own.
# -DIMGCORE_PROBE= -DFOREIGN_PROBE= -DOUT= -DINPUTS="a;b" [-DRUNNER=wine-run]
foreach(kernel IMGCORE FOREIGN)
  execute_process(COMMAND ${RUNNER} ${${kernel}_PROBE} ${OUT}/${kernel} ${INPUTS}
                  OUTPUT_VARIABLE ${kernel}_OUT RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${${kernel}_PROBE} failed: ${result}")
  endif()
  # Windows programs end their lines with CR LF.
  string(REPLACE "\r" "" ${kernel}_OUT "${${kernel}_OUT}")
  string(REPLACE "\n" ";" ${kernel}_LINES "${${kernel}_OUT}")
endforeach()
list(LENGTH IMGCORE_LINES count)
list(LENGTH FOREIGN_LINES foreignCount)
if(NOT count EQUAL foreignCount OR count LESS 10)
  message(FATAL_ERROR "${count} lines with imgcore, ${foreignCount} with the foreign kernel")
endif()
set(differ 0)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET IMGCORE_LINES ${i} mine)
  list(GET FOREIGN_LINES ${i} theirs)
  if(theirs MATCHES "palette=kernel$")
    string(REGEX REPLACE "palette=[^ ]*$" "palette=kernel" mine "${mine}")
  endif()
  if(NOT mine STREQUAL theirs)
    message(SEND_ERROR "imgcore: ${mine}\nforeign: ${theirs}")
    set(differ 1)
  endif()
endforeach()
if(differ)
  message(FATAL_ERROR "the kernels' runs differ")
endif()
message(STATUS "${count} lines alike")
