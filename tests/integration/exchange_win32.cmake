# pirax-host.exe against blocks a Windows test fills, and a Windows host written from
# docs/exchange.md alone; both under Wine.
pirax_gtest(exchange_host_win32 LABEL integration
  SOURCES integration/exchange_host_win32.cpp
  LIBS pirax_exchange)
add_dependencies(exchange_host_win32 pirax-host)

pirax_test_program(exchange_foreign_win32_host SOURCES integration/exchange_foreign_win32_host.c)
pirax_gtest(exchange_foreign_win32 LABEL integration
  SOURCES integration/exchange_foreign_win32.cpp
  LIBS pirax_exchange)
add_dependencies(exchange_foreign_win32 exchange_foreign_win32_host)
