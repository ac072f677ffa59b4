pirax_gtest(exchange_process LABEL integration
  SOURCES integration/exchange_process.cpp
  LIBS pirax_exchange)
