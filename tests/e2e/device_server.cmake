# The window and qm571ctl through Debian's ser2net in front of the simulator.
qm571_add_gtest(test_device_server THREADS SOURCES test_device_server.cpp
    LIBS qm571_test_real_line qm571_test_sim qm571_test_ser2net Qt6::Test)
target_compile_definitions(test_device_server PRIVATE QM571CTL_PATH="${QM571_PROGRAM_qm571ctl}"
    QM571_TEST_SUPPORT_DIR="${CMAKE_SOURCE_DIR}/tests/support")
add_dependencies(test_device_server qm571ctl)
# The same over TLS: ser2net's ssl with client certificates made by openssl.
qm571_add_gtest(test_device_server_tls SOURCES test_device_server_tls.cpp
    LIBS qm571_test_real_line qm571_test_sim qm571_test_ser2net Qt6::Test)
target_compile_definitions(test_device_server_tls PRIVATE QM571CTL_PATH="${QM571_PROGRAM_qm571ctl}")
add_dependencies(test_device_server_tls qm571ctl)
