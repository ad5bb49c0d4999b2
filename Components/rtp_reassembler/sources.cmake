# The RTP reassembler, compiled into each decompressor bundle with the
# bundle's own codec copy and variant definitions.
set(ZORL_REASSEMBLER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/reassembler_chunks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reassembler_description.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reassembler_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/reassembler_open_close.cpp)
