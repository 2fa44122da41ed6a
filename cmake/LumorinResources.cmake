# Resources compiled into the show program, and the renderer/ folder beside it.

# Resource files that exist are compiled in; a subsystem adds its files under resources/ and
# they are picked up here with the alias below resources/.
function(lumorin_add_resources target)
  file(GLOB_RECURSE resource_files CONFIGURE_DEPENDS
    RELATIVE ${CMAKE_SOURCE_DIR}/resources
    ${CMAKE_SOURCE_DIR}/resources/*)
  list(FILTER resource_files EXCLUDE REGEX "(^|/)(README|.*\\.md|.*\\.tsv|.*\\.py)$")
  set(files)
  foreach(file IN LISTS resource_files)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/${file} PROPERTIES QT_RESOURCE_ALIAS ${file})
    list(APPEND files ${CMAKE_SOURCE_DIR}/resources/${file})
  endforeach()
  if(files)
    qt_add_resources(${target} lumorin_resources PREFIX "/" FILES ${files})
  endif()
endfunction()

# ffmpeg and ffprobe are looked up in renderer/ beside the program first; the build points
# those names at the system's tools.
function(lumorin_link_renderer_tools target)
  find_program(FFMPEG_PROGRAM ffmpeg)
  find_program(FFPROBE_PROGRAM ffprobe)
  set(dir $<TARGET_FILE_DIR:${target}>/renderer)
  set(commands COMMAND ${CMAKE_COMMAND} -E make_directory ${dir})
  if(FFMPEG_PROGRAM)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E create_symlink ${FFMPEG_PROGRAM} ${dir}/ffmpeg)
  endif()
  if(FFPROBE_PROGRAM)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E create_symlink ${FFPROBE_PROGRAM} ${dir}/ffprobe)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD ${commands} VERBATIM)
endfunction()
