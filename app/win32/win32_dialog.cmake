# VarnelFlashLoader.exe on Windows: a native dialog (resource script, dialog units as Windows
# converts them) over the same Load workflow as the Qt view. The icon and bitmaps are rendered at
# build time from app/art/*.svg with the build machine's rsvg-convert and ImageMagick.
if(NOT (TARGET varnel_engine AND TARGET varnel_link))
  message(FATAL_ERROR "VarnelFlashLoader needs varnel_engine and varnel_link")
endif()
enable_language(RC)
find_program(VARNEL_RSVG rsvg-convert REQUIRED)
find_program(VARNEL_MAGICK convert REQUIRED)

set(art ${CMAKE_CURRENT_BINARY_DIR}/win32-art)
set(svg ${CMAKE_CURRENT_SOURCE_DIR}/art)
set(icon_pngs)
foreach(size 16 24 32 48)
  list(APPEND icon_pngs ${art}/icon128_${size}.png)
endforeach()
add_custom_command(OUTPUT ${art}/icon128.ico
  COMMAND ${CMAKE_COMMAND} -E make_directory ${art}
  COMMAND ${VARNEL_RSVG} -w 16 -h 16 -o ${art}/icon128_16.png ${svg}/icon128.svg
  COMMAND ${VARNEL_RSVG} -w 24 -h 24 -o ${art}/icon128_24.png ${svg}/icon128.svg
  COMMAND ${VARNEL_RSVG} -w 32 -h 32 -o ${art}/icon128_32.png ${svg}/icon128.svg
  COMMAND ${VARNEL_RSVG} -w 48 -h 48 -o ${art}/icon128_48.png ${svg}/icon128.svg
  COMMAND ${VARNEL_MAGICK} ${icon_pngs} ${art}/icon128.ico
  DEPENDS ${svg}/icon128.svg COMMENT "Rendering icon128.ico" VERBATIM)
# 130: 24-bit, 136: 32-bit; both drawn over the dialog face colour.
add_custom_command(OUTPUT ${art}/bitmap130.bmp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${art}
  COMMAND ${VARNEL_RSVG} -w 106 -h 60 -o ${art}/bitmap130.png ${svg}/bitmap130.svg
  COMMAND ${VARNEL_MAGICK} ${art}/bitmap130.png -background "#f0f0f0" -flatten -alpha off
          -type TrueColor BMP3:${art}/bitmap130.bmp
  DEPENDS ${svg}/bitmap130.svg COMMENT "Rendering bitmap130.bmp" VERBATIM)
add_custom_command(OUTPUT ${art}/bitmap136.bmp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${art}
  COMMAND ${VARNEL_RSVG} -w 232 -h 25 -o ${art}/bitmap136.png ${svg}/bitmap136.svg
  COMMAND ${VARNEL_MAGICK} ${art}/bitmap136.png -background "#f0f0f0" -flatten
          -alpha set -type TrueColorAlpha BMP3:${art}/bitmap136.bmp
  DEPENDS ${svg}/bitmap136.svg COMMENT "Rendering bitmap136.bmp" VERBATIM)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/win32/VarnelFlashLoader.manifest
  ${art}/VarnelFlashLoader.manifest COPYONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/win32/resource.rc ${art}/resource.rc COPYONLY)
set_source_files_properties(${art}/resource.rc PROPERTIES
  OBJECT_DEPENDS "${art}/icon128.ico;${art}/bitmap130.bmp;${art}/bitmap136.bmp;${art}/VarnelFlashLoader.manifest")

add_executable(VarnelFlashLoader WIN32 win32/main_win32.cpp win32/station_win32.cpp
               win32/station_paint_win32.cpp win32/station_child_win32.cpp ${art}/resource.rc)
target_link_libraries(VarnelFlashLoader PRIVATE varnel_app_core varnel_station_tiles varnel_engine
  varnel_link comctl32 comdlg32 shell32)
target_compile_definitions(VarnelFlashLoader PRIVATE UNICODE _UNICODE)
add_dependencies(VarnelFlashLoader varnel_data)
target_link_options(VarnelFlashLoader PRIVATE -municode)
