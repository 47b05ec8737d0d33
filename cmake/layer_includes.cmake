# The layers of src/, lowest first. A file of src/<layer>/ may include its own layer and the layers
# of lower levels only; layers of one level do not include each other. Run at configure time and as
# the test layer_includes:
#   cmake -DTALLOWMERE_SOURCE_DIR=<checkout> -P cmake/layer_includes.cmake
set(TALLOWMERE_LAYER_LEVELS
  "platform"
  "disk app"
  "engine"
  "formats"
  "fat ntfs exfat"
  "signature"
  "jobs"
  "cli toolkit picture"
  "ui")

function(tallowmere_check_layer_includes source_dir)
  set(level 0)
  foreach(names ${TALLOWMERE_LAYER_LEVELS})
    string(REPLACE " " ";" names "${names}")
    foreach(name ${names})
      set(level_of_${name} ${level})
    endforeach()
    math(EXPR level "${level} + 1")
  endforeach()

  set(faults "")
  file(GLOB layers LIST_DIRECTORIES true RELATIVE ${source_dir}/src ${source_dir}/src/*)
  foreach(layer ${layers})
    if(NOT IS_DIRECTORY ${source_dir}/src/${layer})
      continue()
    endif()
    if(NOT DEFINED level_of_${layer})
      list(APPEND faults "src/${layer} is not in the layer order of cmake/layer_includes.cmake")
      continue()
    endif()
    file(GLOB_RECURSE files ${source_dir}/src/${layer}/*.h ${source_dir}/src/${layer}/*.cpp)
    foreach(file ${files})
      file(STRINGS ${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z0-9_]+/")
      foreach(line ${includes})
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([A-Za-z0-9_]+)/.*" "\\1" target "${line}")
        if(target STREQUAL layer OR NOT DEFINED level_of_${target})
          continue()  # its own layer, or a folder that is no layer
        endif()
        if(NOT level_of_${target} LESS level_of_${layer})
          file(RELATIVE_PATH where ${source_dir} ${file})
          list(APPEND faults "${where}: ${layer} includes ${target}, which is not below it: ${line}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Includes against the layer order:\n  ${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  if(NOT TALLOWMERE_SOURCE_DIR)
    message(FATAL_ERROR "usage: cmake -DTALLOWMERE_SOURCE_DIR=<checkout> -P ${CMAKE_SCRIPT_MODE_FILE}")
  endif()
  tallowmere_check_layer_includes(${TALLOWMERE_SOURCE_DIR})
endif()
