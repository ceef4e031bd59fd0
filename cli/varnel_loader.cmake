# varnel-loader: the command-line front end of the loader engine.
if(TARGET varnel_engine)
  add_library(varnel_loader_host STATIC ${CMAKE_CURRENT_LIST_DIR}/varnel_loader_host.cpp)
  target_link_libraries(varnel_loader_host PUBLIC varnel_engine)
  add_executable(varnel-loader ${CMAKE_CURRENT_LIST_DIR}/varnel_loader.cpp)
  target_link_libraries(varnel-loader PRIVATE varnel_loader_host varnel_version)
  add_dependencies(varnel-loader varnel_data)
endif()
