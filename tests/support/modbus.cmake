# qm571_test_modbus_peer: libmodbus's RTU server on a null-modem pair of
# pseudo-terminals, as a peer nobody here wrote.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MODBUS REQUIRED IMPORTED_TARGET libmodbus)
find_package(Threads REQUIRED)
add_library(qm571_test_modbus_peer STATIC
    ${CMAKE_CURRENT_LIST_DIR}/modbus_peer.cpp ${CMAKE_CURRENT_LIST_DIR}/modbus_peer.h
)
target_include_directories(qm571_test_modbus_peer PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qm571_test_modbus_peer PUBLIC PkgConfig::MODBUS Threads::Threads)
set_target_properties(qm571_test_modbus_peer PROPERTIES AUTOMOC OFF AUTORCC OFF)
