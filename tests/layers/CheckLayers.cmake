# Fails when a source folder includes a header of a layer above it.
# cmake -DSOURCE_DIR=<project root> -P CheckLayers.cmake
#
# The layers, bottom first. A folder may include its own headers and those
# of the layers before it in this list; AudioPlayer and Kernel share a rank
# and neither includes the other.
set(layers base platform mp4 aacgain "Kernel AudioPlayer" app)

set(rank 0)
foreach(entry IN LISTS layers)
  string(REPLACE " " ";" names "${entry}")
  foreach(name IN LISTS names)
    set(rank_${name} ${rank})
    list(APPEND layer_names ${name})
  endforeach()
  math(EXPR rank "${rank} + 1")
endforeach()

set(faults 0)
foreach(layer IN LISTS layer_names)
  file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
       ${SOURCE_DIR}/${layer}/*.h ${SOURCE_DIR}/${layer}/*.cpp)
  foreach(file IN LISTS files)
    # Both forms: a project header named in <> is as much an include.
    file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">/]+/")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^\"<]*[\"<]([^\">]*)[\">].*$" "\\1" header "${line}")
      string(REGEX REPLACE "/.*$" "" target "${header}")
      if(NOT IS_DIRECTORY ${SOURCE_DIR}/${target})
        continue()  # not a folder of this tree (a system or generated header)
      endif()
      if(target STREQUAL layer)
        continue()
      endif()
      # A folder of the tree that is no layer (tests/, fuzz/, ...) is above
      # every layer.
      if(DEFINED rank_${target} AND rank_${target} LESS rank_${layer})
        continue()
      endif()
      message(SEND_ERROR "${file} (layer ${layer}) includes ${header}, of a layer above it or of no layer")
      math(EXPR faults "${faults} + 1")
    endforeach()
  endforeach()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${faults} includes point upward")
endif()
list(LENGTH layer_names n)
message(STATUS "${n} layers: every include points down")
