# SPDX-License-Identifier: MIT
# The fuzz targets' entry code and the replay driver that runs saved
# inputs through it without libFuzzer. Included by fuzz/ (the libFuzzer
# build) and by tests/reliability/ (the ordinary test run).
if(NOT TARGET xwd_fuzz_entry)
  add_library(xwd_fuzz_entry STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_host.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_load.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_save.cpp)
  target_include_directories(xwd_fuzz_entry PUBLIC ${PROJECT_SOURCE_DIR})
  # The module's own objects over the real imgcore.
  target_link_libraries(xwd_fuzz_entry PUBLIC xwdmodule imgcore xwd_test_support)

  add_executable(xwd_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  target_link_libraries(xwd_fuzz_replay PRIVATE xwd_fuzz_entry)

  # The image target needs the host library, which a build without the
  # tools (m32) does not have.
  if(TARGET xwdhost)
    add_library(xwd_fuzz_image_entry STATIC ${CMAKE_CURRENT_LIST_DIR}/fuzz_image.cpp)
    target_link_libraries(xwd_fuzz_image_entry PUBLIC xwd_fuzz_entry xwdhost)
    target_link_libraries(xwd_fuzz_replay PRIVATE xwd_fuzz_image_entry)
    target_compile_definitions(xwd_fuzz_replay PRIVATE XWDFUZZ_IMAGE)
  endif()
endif()
