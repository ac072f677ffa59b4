# The block in one process; the objects' files and modes are POSIX's own.
pirax_gtest(exchange_unit LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_block.cpp ${CMAKE_CURRENT_LIST_DIR}/exchange_ring.cpp
          ${CMAKE_CURRENT_LIST_DIR}/exchange_names.cpp
  POSIX_SOURCES ${CMAKE_CURRENT_LIST_DIR}/exchange_block_posix.cpp
  LIBS pirax_exchange)
