# The block across processes, under names unique to each test.
pirax_gtest(exchange_process LABEL integration
  SOURCES integration/exchange_process.cpp
  LIBS pirax_exchange)

# pirax-host against blocks the test fills.
pirax_gtest(exchange_host LABEL integration
  SOURCES integration/exchange_host.cpp
  LIBS pirax_exchange Qt6::Gui)
add_dependencies(exchange_host pirax-host)

# The fixed names of each instance, one program per instance with that instance's lock.
foreach(instance IN ITEMS 0 1)
  if(instance EQUAL 0)
    set(lock Qdxmem)
  else()
    set(lock Qdxmem1)
  endif()
  pirax_gtest(exchange_instance${instance} LABEL integration
    SOURCES integration/exchange_instances.cpp
    LIBS pirax_exchange
    LOCK ${lock})
  target_compile_definitions(exchange_instance${instance} PRIVATE PIRAX_TEST_INSTANCE=${instance})
  add_dependencies(exchange_instance${instance} pirax-host)
endforeach()

# A host in Python written from docs/exchange.md alone.
pirax_gtest(exchange_foreign LABEL integration
  SOURCES integration/exchange_foreign.cpp
  LIBS pirax_exchange)

# Drivers starting beside probing hosts and beside each other; abandoned and unrecoverable
# mutexes at construction.
pirax_gtest(exchange_startup LABEL integration
  SOURCES integration/exchange_startup.cpp
  LIBS pirax_exchange)

# Whose block it is: another user's objects, this user's objects open to others or of another
# size, the C host of docs/exchange.md; the live count of drivers and hosts; objects cut short or
# overwritten under a running user.
pirax_gtest(exchange_ownership LABEL integration
  SOURCES integration/exchange_ownership.cpp
  LIBS pirax_exchange)
target_compile_definitions(exchange_ownership PRIVATE PIRAX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(exchange_ownership pirax-host)
