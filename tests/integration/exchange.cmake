set(itests ${CMAKE_CURRENT_LIST_DIR})

# pirax-host against blocks the test fills, on both backends; the plots are read back where the
# host draws them (Qt's reader on Linux, the Windows Imaging Component on Windows).
if(TARGET pirax_host_view AND WIN32)
  set(plot_check ${CMAKE_SOURCE_DIR}/tests/support/plot_image_win32.cpp)
  set(plot_libs windowscodecs ole32)
elseif(TARGET pirax_host_view)
  set(plot_check ${CMAKE_SOURCE_DIR}/tests/support/plot_image_qt.cpp)
  set(plot_libs Qt6::Gui)
else()
  set(plot_check ${CMAKE_SOURCE_DIR}/tests/support/plot_image_none.cpp)
  set(plot_libs)
endif()
pirax_gtest(exchange_host LABEL integration
  SOURCES ${itests}/exchange_host.cpp ${plot_check}
  LIBS pirax_exchange ${plot_libs})
add_dependencies(exchange_host pirax-host)
# Hosts beside each other on one block, and the driver's end.
pirax_gtest(exchange_hosts_driver_ends LABEL integration
  SOURCES ${itests}/exchange_hosts_driver_ends.cpp
  LIBS pirax_exchange)
add_dependencies(exchange_hosts_driver_ends pirax-host)
# Whether a driver is there, asked while other processes' locks come and go (POSIX: the list of
# locks is read in pieces).
if(NOT WIN32)
  pirax_gtest(exchange_driver_there LABEL integration
    SOURCES ${itests}/exchange_driver_there_posix.cpp
    LIBS pirax_exchange)
endif()

if(WIN32)
  # A Windows host written from docs/exchange.md alone, under Wine.
  pirax_test_program(exchange_foreign_win32_host SOURCES ${itests}/exchange_foreign_win32_host.c)
  pirax_gtest(exchange_foreign_win32 LABEL integration
    SOURCES ${itests}/exchange_foreign_win32.cpp
    LIBS pirax_exchange)
  add_dependencies(exchange_foreign_win32 exchange_foreign_win32_host)
  return()
endif()

# The block across processes, under names unique to each test.
pirax_gtest(exchange_process LABEL integration
  SOURCES ${itests}/exchange_process.cpp
  LIBS pirax_exchange)

# The fixed names of each instance, one program per instance with that instance's lock.
foreach(instance IN ITEMS 0 1)
  if(instance EQUAL 0)
    set(lock Qdxmem)
  else()
    set(lock Qdxmem1)
  endif()
  pirax_gtest(exchange_instance${instance} LABEL integration
    SOURCES ${itests}/exchange_instances.cpp
    LIBS pirax_exchange
    LOCK ${lock})
  target_compile_definitions(exchange_instance${instance} PRIVATE PIRAX_TEST_INSTANCE=${instance})
  add_dependencies(exchange_instance${instance} pirax-host)
endforeach()

# A host in Python written from docs/exchange.md alone.
pirax_gtest(exchange_foreign LABEL integration
  SOURCES ${itests}/exchange_foreign.cpp
  LIBS pirax_exchange)

# Drivers starting beside probing hosts and beside each other; abandoned and unrecoverable
# mutexes at construction.
pirax_gtest(exchange_startup LABEL integration
  SOURCES ${itests}/exchange_startup.cpp
  LIBS pirax_exchange)

# Whose block it is: another user's objects, this user's objects open to others or of another
# size, the C host of docs/exchange.md; the live count of drivers and hosts; objects cut short or
# overwritten under a running user.
pirax_gtest(exchange_ownership LABEL integration
  SOURCES ${itests}/exchange_ownership.cpp
  LIBS pirax_exchange)
target_compile_definitions(exchange_ownership PRIVATE PIRAX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(exchange_ownership pirax-host)
