# Run by Tree.IncludesFromTheRoot: every quoted include names its file from the tree's root (the
# public header by its installed name), and the library's folders include nothing of the tools,
# the add-on or the tests.
cmake_minimum_required(VERSION 3.20)
set(library_folders platform keyvalue cli ark media jobs api include)
set(other_folders Common_Src addon tools tests bench fuzz)

set(faults "")
foreach(folder IN LISTS library_folders other_folders)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${folder}/*.cpp ${SOURCE_DIR}/${folder}/*.h
       ${SOURCE_DIR}/${folder}/*.c)
  foreach(source IN LISTS sources)
    file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"]*\"([^\"]*)\".*$" "\\1" name "${line}")
      if(NOT name STREQUAL "ostrelapi.h" AND (NOT name MATCHES "/" OR NOT EXISTS ${SOURCE_DIR}/${name}))
        list(APPEND faults "${source}: \"${name}\" is not a path from the root")
      elseif(folder IN_LIST library_folders AND name MATCHES "^(Common_Src|addon|tools|tests|bench|fuzz)/")
        list(APPEND faults "${source}: the library includes \"${name}\"")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n  " text)
  message(FATAL_ERROR "Includes to correct:\n  ${text}")
endif()
