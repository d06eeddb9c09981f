# The window against peers that run as real processes or threads: the device
# simulator, and libmodbus as a Modbus server we did not write.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MODBUS REQUIRED IMPORTED_TARGET libmodbus)

qm571_add_gtest(test_window_sim KIND e2e TIMEOUT 120 SOURCES test_window_sim.cpp LIBS qm571_test_real_line qm571_test_sim)
qm571_add_gtest(test_modbus_peer KIND e2e TIMEOUT 60 SOURCES test_modbus_peer.cpp LIBS qm571_test_real_line qm571_test_modbus_peer)

qm571_add_gtest(test_sheet_sim KIND e2e TIMEOUT 120 THREADS SOURCES test_sheet_sim.cpp LIBS qm571_test_real_line qm571_test_sim)
target_compile_definitions(test_sheet_sim PRIVATE QM571CTL_PATH="${QM571_PROGRAM_qm571ctl}")
add_dependencies(test_sheet_sim qm571ctl)
