# Included by the top-level list, so the generated files belong to the directory of the
# resource library. The program's artwork is painted by our own code at build time: the splash's stage picture,
# compiled in as ":/branding/splash-stage.png", and the window icon lumorin.ico beside the program.
add_executable(makebrandart branding/makebrandart.cpp branding/stageart.cpp)
target_include_directories(makebrandart PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(makebrandart PRIVATE Qt6::Gui)
set(LUMORIN_SPLASH_STAGE ${CMAKE_BINARY_DIR}/branding/splash-stage.png CACHE INTERNAL "")
set(LUMORIN_WINDOW_ICON ${CMAKE_BINARY_DIR}/lumorin.ico CACHE INTERNAL "")
add_custom_command(OUTPUT ${LUMORIN_SPLASH_STAGE} ${LUMORIN_WINDOW_ICON}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/branding
  COMMAND makebrandart ${LUMORIN_SPLASH_STAGE} ${LUMORIN_WINDOW_ICON}
  DEPENDS makebrandart
  VERBATIM)
add_custom_target(lumorin_brand_art DEPENDS ${LUMORIN_SPLASH_STAGE} ${LUMORIN_WINDOW_ICON})
