# Resources compiled into the show program, and the renderer/ folder beside it.

# Qt's own German texts (standard dialog buttons and the like) come from the Qt installation
# the program is built against rather than from the repository; the file is copied into the
# build tree at configure time. Without it Qt's texts simply stay English.
function(lumorin_find_qt_german_translation result)
  set(candidate "${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}/qtbase_de.qm")
  if(NOT EXISTS "${candidate}")
    find_program(QTPATHS_PROGRAM NAMES qtpaths6 qtpaths)
    if(QTPATHS_PROGRAM)
      execute_process(COMMAND ${QTPATHS_PROGRAM} --qt-query QT_INSTALL_TRANSLATIONS
        OUTPUT_VARIABLE translations OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      set(candidate "${translations}/qtbase_de.qm")
    endif()
  endif()
  if(EXISTS "${candidate}")
    configure_file("${candidate}" "${CMAKE_BINARY_DIR}/i18n/qtbase_de.qm" COPYONLY)
    set(${result} "${CMAKE_BINARY_DIR}/i18n/qtbase_de.qm" PARENT_SCOPE)
  else()
    message(WARNING "qtbase_de.qm not found (install qt6-translations-l10n); Qt's own texts stay English")
    set(${result} "" PARENT_SCOPE)
  endif()
endfunction()

# Resource files that exist are compiled in; a subsystem adds its files under resources/ and
# they are picked up here with the alias below resources/. They are compiled once into a
# library that the show program and the unit tests link, so tests read the same resources.
function(lumorin_add_resources target)
  if(NOT TARGET lumorin_resources)
    file(GLOB_RECURSE resource_files CONFIGURE_DEPENDS
      RELATIVE ${CMAKE_SOURCE_DIR}/resources
      ${CMAKE_SOURCE_DIR}/resources/*)
    list(FILTER resource_files EXCLUDE REGEX "(^|/)(README|.*\\.md|.*\\.tsv|.*\\.py)$")
    set(files)
    foreach(file IN LISTS resource_files)
      set_source_files_properties(${CMAKE_SOURCE_DIR}/resources/${file} PROPERTIES QT_RESOURCE_ALIAS ${file})
      list(APPEND files ${CMAKE_SOURCE_DIR}/resources/${file})
    endforeach()
    lumorin_find_qt_german_translation(qt_german)
    if(qt_german)
      set_source_files_properties(${qt_german} PROPERTIES QT_RESOURCE_ALIAS i18n/qtbase_de.qm)
      list(APPEND files ${qt_german})
    endif()
    # The splash's stage picture, painted at build time (branding/BrandArt.cmake).
    set_source_files_properties(${LUMORIN_SPLASH_STAGE} PROPERTIES QT_RESOURCE_ALIAS branding/splash-stage.png GENERATED TRUE)
    list(APPEND files ${LUMORIN_SPLASH_STAGE})
    add_library(lumorin_resources OBJECT)
    add_dependencies(lumorin_resources lumorin_brand_art)
    target_link_libraries(lumorin_resources PUBLIC Qt6::Core)
    if(files)
      qt_add_resources(lumorin_resources lumorin_resources PREFIX "/" FILES ${files})
    endif()
  endif()
  target_link_libraries(${target} PRIVATE lumorin_resources)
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
