# varnel-image: inspects and converts firmware files through the image layer.
add_executable(varnel-image ${CMAKE_CURRENT_LIST_DIR}/varnel_image.cpp)
target_link_libraries(varnel-image PRIVATE varnel_image varnel_maps varnel_version)
add_dependencies(varnel-image varnel_data)
