# The user guide goes beside the program, into "manual/" of the program's folder, where the
# window's Help menu looks for it first: copied there at build time whenever a page or picture
# changes, and installed beside the installed program.
function(lumorin_copy_manual target)
  set(source_folder ${CMAKE_SOURCE_DIR}/docs/manual)
  # The program is built into the folder of the CMakeLists that makes it.
  set(manual_folder ${CMAKE_CURRENT_BINARY_DIR}/manual)
  file(GLOB_RECURSE manual_files CONFIGURE_DEPENDS ${source_folder}/*)
  set(copies)
  foreach(file IN LISTS manual_files)
    file(RELATIVE_PATH relative ${source_folder} ${file})
    add_custom_command(OUTPUT ${manual_folder}/${relative}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${file} ${manual_folder}/${relative}
      DEPENDS ${file} VERBATIM)
    list(APPEND copies ${manual_folder}/${relative})
  endforeach()
  add_custom_target(${target}_manual ALL DEPENDS ${copies})
  add_dependencies(${target} ${target}_manual)
endfunction()

function(lumorin_add_manual target)
  lumorin_copy_manual(${target})
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/manual/ DESTINATION ${CMAKE_INSTALL_BINDIR}/manual)
endfunction()
