# varnel-loader: the command-line front end of the loader engine.
if(WIN32)
  set(varnel_output_signals ${CMAKE_CURRENT_LIST_DIR}/output_signals_win32.cpp)
else()
  set(varnel_output_signals ${CMAKE_CURRENT_LIST_DIR}/output_signals_posix.cpp)
endif()
add_library(varnel_loader_host STATIC ${CMAKE_CURRENT_LIST_DIR}/varnel_loader_host.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/failure_report.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/counter_numbers.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/run_summary.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/program_options.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/language_listings.cpp
                                      ${varnel_output_signals})
varnel_layer_headers(varnel_loader_host cli)
target_link_libraries(varnel_loader_host PUBLIC varnel_engine PRIVATE varnel_json)
# The production station (--station): slots in threads, its view, the system's part of it.
if(WIN32)
  set(varnel_station_system ${CMAKE_CURRENT_LIST_DIR}/station_system_win32.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/terminal_columns_win32.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/then_step_win32.cpp)
else()
  set(varnel_station_system ${CMAKE_CURRENT_LIST_DIR}/station_system_posix.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/terminal_columns_posix.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/then_step_posix.cpp)
endif()
find_package(Threads REQUIRED)
add_library(varnel_station STATIC ${CMAKE_CURRENT_LIST_DIR}/station.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/station_options.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/station_slots.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/station_board.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/station_devices.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/station_view.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/station_input.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/presence.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/slot_names.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/job_file.cpp
                                  ${CMAKE_CURRENT_LIST_DIR}/then_step.cpp
                                  ${varnel_station_system})
target_link_libraries(varnel_station PUBLIC varnel_loader_host varnel_engine Threads::Threads
                      PRIVATE varnel_json varnel_version)
# The database ledger's commands and the line view; its HTTP server is Debian's cpp-httplib, on
# Linux only (the Windows build refuses --line-view).
add_library(varnel_line STATIC ${CMAKE_CURRENT_LIST_DIR}/ledger_commands.cpp
                               ${CMAKE_CURRENT_LIST_DIR}/line_page.cpp)
target_link_libraries(varnel_line PUBLIC varnel_loader_host varnel_engine PRIVATE varnel_json)
if(WIN32)
  target_sources(varnel_line PRIVATE ${CMAKE_CURRENT_LIST_DIR}/line_view_none.cpp)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(VARNEL_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_sources(varnel_line PRIVATE ${CMAKE_CURRENT_LIST_DIR}/line_view.cpp)
  target_link_libraries(varnel_line PRIVATE PkgConfig::VARNEL_HTTPLIB Threads::Threads)
endif()
add_executable(varnel-loader ${CMAKE_CURRENT_LIST_DIR}/varnel_loader.cpp
                             ${CMAKE_CURRENT_LIST_DIR}/loader_help.cpp)
target_link_libraries(varnel-loader PRIVATE varnel_line varnel_station varnel_loader_host varnel_engine varnel_link varnel_image
                      varnel_maps varnel_version varnel_json)
add_dependencies(varnel-loader varnel_data)
