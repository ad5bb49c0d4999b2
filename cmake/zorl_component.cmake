# Component targets: QuickTime-style components as shared libraries that
# export only their dispatchers and their resource table.
#
# zorl_component(<target>
#                CODEC <full|decoder_sd|decoder_hd|receiver|NONE>
#                SOURCES <files>...
#                ENTRY_POINTS <dispatcher symbols>...
#                [DEFINITIONS <compile definitions>...]
#                [OUTPUT_DIRECTORY <folder>])
#
# The library is <target>.so in the components folder of the build (or the
# folder given). Its copy of the codec stays private: hidden visibility,
# static libraries' symbols excluded from export, and a version script that
# exports the entry points and ZorlComponentResources alone. Every target is
# added to the list that the component_exports test checks with nm.

set(ZORL_COMPONENT_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/components)
set(ZORL_COMPONENT_INSTALL_DIRECTORY lib/zorl3/components)
set(ZORL_COMPONENT_EXPORT_CHECK ${CMAKE_CURRENT_LIST_DIR}/zorl_component_exports_check.cmake)

function(zorl_component target)
  cmake_parse_arguments(C "" "CODEC;OUTPUT_DIRECTORY" "SOURCES;ENTRY_POINTS;DEFINITIONS" ${ARGN})
  if(NOT C_CODEC)
    message(FATAL_ERROR "zorl_component(${target}): CODEC is required (a configuration or NONE)")
  endif()
  if(NOT C_ENTRY_POINTS)
    message(FATAL_ERROR "zorl_component(${target}): ENTRY_POINTS is required")
  endif()
  if(NOT C_OUTPUT_DIRECTORY)
    set(C_OUTPUT_DIRECTORY ${ZORL_COMPONENT_OUTPUT_DIRECTORY})
  endif()

  add_library(${target} MODULE ${C_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY ${C_OUTPUT_DIRECTORY}
    ZORL_ENTRY_POINTS "${C_ENTRY_POINTS}")
  target_compile_definitions(${target} PRIVATE ${C_DEFINITIONS})

  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.exports)
  set(globals "")
  foreach(symbol IN LISTS C_ENTRY_POINTS ITEMS ZorlComponentResources)
    string(APPEND globals "    ${symbol};\n")
  endforeach()
  file(WRITE ${script} "{\n  global:\n${globals}  local: *;\n};\n")
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--version-script=${script})
  if(NOT ZORL_SANITIZE AND NOT ZORL_TSAN AND NOT ZORL_FUZZ)
    # Sanitizer run times live in the program, so only plain builds can
    # insist that the component resolves everything at link time.
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})

  # The platform layer first: its Memory Manager must win over the copy in
  # the static platform library that the codec pulls in.
  target_link_libraries(${target} PRIVATE zorl_platform_component)
  if(NOT C_CODEC STREQUAL "NONE")
    target_link_libraries(${target} PRIVATE zorl3codec_${C_CODEC})
  endif()
  set_property(GLOBAL APPEND PROPERTY ZORL_COMPONENT_TARGETS ${target})
endfunction()

# One test over every component target, added once the whole tree is read so
# that later component targets join it.
function(zorl_component_add_export_test)
  get_property(targets GLOBAL PROPERTY ZORL_COMPONENT_TARGETS)
  if(NOT targets)
    return()
  endif()
  set(entries "")
  foreach(t IN LISTS targets)
    get_target_property(points ${t} ZORL_ENTRY_POINTS)
    list(JOIN points "," points)
    list(APPEND entries "$<TARGET_FILE:${t}>=${points}")
  endforeach()
  list(JOIN entries "|" entries)
  add_test(NAME component_exports
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DCOMPONENTS=${entries}" -P ${ZORL_COMPONENT_EXPORT_CHECK})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zorl_component_add_export_test)
