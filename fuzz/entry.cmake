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
  target_link_libraries(xwd_fuzz_entry PUBLIC xwdmodule imgcore)

  add_executable(xwd_fuzz_replay ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  target_link_libraries(xwd_fuzz_replay PRIVATE xwd_fuzz_entry)
endif()
