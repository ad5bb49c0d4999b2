# The RTP media packetizer, compiled into each compressor bundle with the
# bundle's own codec copy and variant definitions.
set(ZORL_PACKETIZER_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/packetizer_dialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packetizer_dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packetizer_handlers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packetizer_open_close.cpp
  ${CMAKE_CURRENT_LIST_DIR}/packetizer_sample_data.cpp)
