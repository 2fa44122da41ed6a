# The show program is built as layers, each a static library on top of the ones below it:
#   lumorin_base     language and text catalog, diagnostics, settings file, platform layers
#   lumorin_core     engine, runtime, outputs, control protocols, media services (no widgets)
#   lumorin_widgets  canvas display, dialogs and pages, timeline, settings widgets
#   lumorin_program  entry, mode dispatch, show run, self-checks
# A layer sees only its own headers and those of the layers below: its headers are linked into
# a folder of its own in the build tree, and that folder, not the source root, is what the
# layer puts on the include path. Including a higher layer's header therefore fails to compile.

# Sources under the given folders (relative to the source root), headers included.
function(lumorin_glob_sources result)
  set(found)
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE folder_sources CONFIGURE_DEPENDS
      ${CMAKE_SOURCE_DIR}/${folder}/*.cpp ${CMAKE_SOURCE_DIR}/${folder}/*.h)
    list(APPEND found ${folder_sources})
  endforeach()
  set(${result} ${found} PARENT_SCOPE)
endfunction()

# Keeps in or drops from a source list the files whose path below the source root matches one
# of the regular expressions.
function(lumorin_split_sources sources patterns matched rest)
  set(in)
  set(out)
  foreach(file IN LISTS ${sources})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${file})
    set(hit FALSE)
    foreach(pattern IN LISTS ${patterns})
      if(relative MATCHES "${pattern}")
        set(hit TRUE)
      endif()
    endforeach()
    if(hit)
      list(APPEND in ${file})
    else()
      list(APPEND out ${file})
    endif()
  endforeach()
  set(${matched} ${in} PARENT_SCOPE)
  set(${rest} ${out} PARENT_SCOPE)
endfunction()

# lumorin_layer(<name> SOURCES <files...> USES <lower layers and libraries...>)
function(lumorin_layer name)
  cmake_parse_arguments(layer "" "" "SOURCES;USES" ${ARGN})
  add_library(${name} STATIC ${layer_SOURCES})
  set(stage ${CMAKE_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${stage})
  foreach(file IN LISTS layer_SOURCES)
    if(file MATCHES "\\.h$")
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${file})
      get_filename_component(folder ${stage}/${relative} DIRECTORY)
      file(MAKE_DIRECTORY ${folder})
      file(CREATE_LINK ${file} ${stage}/${relative} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${name} PUBLIC ${stage})
  target_link_libraries(${name} PUBLIC ${layer_USES})
endfunction()
