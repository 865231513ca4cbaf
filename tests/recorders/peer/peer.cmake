# The 9-pin deck emulator as a process of its own, for the tests and benchmarks that need a deck
# answering in real time beside them. Included by both; made once.
if(NOT TARGET srs422a_emu_peer)
  add_executable(srs422a_emu_peer ${CMAKE_SOURCE_DIR}/tests/recorders/peer/srs422a_emu_peer.cpp
                                  ${CMAKE_SOURCE_DIR}/tests/framework/test_app.cpp)
  target_include_directories(srs422a_emu_peer PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(srs422a_emu_peer PRIVATE tavik_recorders)
endif()
