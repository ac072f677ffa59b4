# The block across processes, under names unique to each test.
pirax_gtest(exchange_process LABEL integration
  SOURCES integration/exchange_process.cpp
  LIBS pirax_exchange)

# pirax-host against blocks the test fills.
pirax_gtest(exchange_host LABEL integration
  SOURCES integration/exchange_host.cpp
  LIBS pirax_exchange Qt6::Gui)
add_dependencies(exchange_host pirax-host)

# The fixed names of both instances.
pirax_gtest(exchange_instances LABEL integration
  SOURCES integration/exchange_instances.cpp
  LIBS pirax_exchange
  LOCK Qdxmem Qdxmem1)
add_dependencies(exchange_instances pirax-host)

# A host in Python written from docs/exchange.md alone.
pirax_gtest(exchange_foreign LABEL integration
  SOURCES integration/exchange_foreign.cpp
  LIBS pirax_exchange)
