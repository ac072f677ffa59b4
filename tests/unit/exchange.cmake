pirax_gtest(exchange_unit LABEL unit
  SOURCES unit/exchange_block.cpp unit/exchange_ring.cpp
  LIBS pirax_exchange)
