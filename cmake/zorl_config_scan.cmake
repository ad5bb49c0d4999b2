# Which sources compile to the same object in several codec configurations.
#
# The configurations differ only in the macros their codec library defines
# (ZORL_CONFIG_* for each, ZORL_DECODER_ONLY for all but the full one): a
# source whose text, and the text of every project header it includes, never
# names a macro compiles to the same object whatever that macro's value, so
# it is compiled once and the objects are shared. The scan follows
# #include "..." lines through the project's files; each scanned file re-runs
# the configuration when it changes, so a new test of a configuration macro
# moves its sources back to one compile per configuration.

# zorl_mentions(<file> <word> <out>): TRUE when <file> or a project header it
# includes (at any depth) contains <word>.
function(zorl_mentions file word out)
  string(MD5 key "${word};${file}")
  get_property(known GLOBAL PROPERTY ZORL_MACRO_SCAN_${key} SET)
  if(known)
    get_property(value GLOBAL PROPERTY ZORL_MACRO_SCAN_${key})
    set(${out} ${value} PARENT_SCOPE)
    return()
  endif()
  # Marked first, so that headers including each other end the scan.
  set_property(GLOBAL PROPERTY ZORL_MACRO_SCAN_${key} FALSE)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(READ ${file} text)
  set(value FALSE)
  string(FIND "${text}" "${word}" at)
  if(NOT at EQUAL -1)
    set(value TRUE)
  else()
    file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(here ${file} DIRECTORY)
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([^\"]+)\".*$" "\\1" name "${line}")
      set(found "")
      foreach(candidate ${PROJECT_SOURCE_DIR}/${name} ${here}/${name})
        if(EXISTS ${candidate} AND NOT IS_DIRECTORY ${candidate})
          get_filename_component(found ${candidate} ABSOLUTE)
          break()
        endif()
      endforeach()
      if(found)
        zorl_mentions(${found} "${word}" sub)
        if(sub)
          set(value TRUE)
          break()
        endif()
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY ZORL_MACRO_SCAN_${key} ${value})
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# zorl_split_macro_free(<free out> <other out> WORDS <word>... FILES <file>...)
# <free out>: the files that name none of the words, directly or through
# their includes; <other out>: the rest.
function(zorl_split_macro_free out_free out_other)
  cmake_parse_arguments(S "" "" "WORDS;FILES" ${ARGN})
  set(free)
  set(other)
  foreach(file IN LISTS S_FILES)
    get_filename_component(file ${file} ABSOLUTE)
    set(mentions FALSE)
    foreach(word IN LISTS S_WORDS)
      zorl_mentions(${file} "${word}" mentions)
      if(mentions)
        break()
      endif()
    endforeach()
    if(mentions)
      list(APPEND other ${file})
    else()
      list(APPEND free ${file})
    endif()
  endforeach()
  set(${out_free} ${free} PARENT_SCOPE)
  set(${out_other} ${other} PARENT_SCOPE)
endfunction()

# zorl_split_config_free(<shared out> <own out> <files>...): among sources
# built only in the decoder-only configurations, those that every one of
# them compiles alike.
function(zorl_split_config_free out_shared out_own)
  zorl_split_macro_free(shared own WORDS ZORL_CONFIG_ FILES ${ARGN})
  set(${out_shared} ${shared} PARENT_SCOPE)
  set(${out_own} ${own} PARENT_SCOPE)
endfunction()
