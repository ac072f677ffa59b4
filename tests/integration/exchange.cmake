pirax_gtest(exchange_process LABEL integration
  SOURCES integration/exchange_process.cpp
  LIBS pirax_exchange)
pirax_gtest(exchange_host LABEL integration
  SOURCES integration/exchange_host.cpp
  LIBS pirax_exchange Qt6::Gui)
