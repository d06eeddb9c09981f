# The window and qm571ctl through Debian's ser2net in front of the simulator.
qm571_add_gtest(test_device_server KIND e2e TIMEOUT 120 THREADS
    FILTER "-DeviceServer.SearchOverASlowNetworkFindsTheUnitOnOneConnection:DeviceServer.GetSetDumpApplyOverRfc2217AndRawTcp"
    SOURCES test_device_server.cpp
    LIBS qm571_test_real_line qm571_test_sim qm571_test_ser2net Qt6::Test)
# A search at four delays, and every command over both schemes: over 20 s.
qm571_gtest_part(test_device_server KIND e2e slow TIMEOUT 180
    FILTER "DeviceServer.SearchOverASlowNetworkFindsTheUnitOnOneConnection:DeviceServer.GetSetDumpApplyOverRfc2217AndRawTcp")
target_compile_definitions(test_device_server PRIVATE QM571CTL_PATH="${QM571_PROGRAM_qm571ctl}"
    QM571_TEST_SUPPORT_DIR="${CMAKE_SOURCE_DIR}/tests/support")
add_dependencies(test_device_server qm571ctl)
# The same over TLS: ser2net's ssl with client certificates made by openssl.
qm571_add_gtest(test_device_server_tls KIND e2e TIMEOUT 120 THREADS
    FILTER "-DeviceServerTls.ListedClientCertificateReadsAndWritesOverBothSchemes"
    SOURCES test_device_server_tls.cpp
    LIBS qm571_test_real_line qm571_test_sim qm571_test_ser2net Qt6::Test)
# Both schemes through TLS: about 30 s.
qm571_gtest_part(test_device_server_tls KIND e2e slow TIMEOUT 180
    FILTER "DeviceServerTls.ListedClientCertificateReadsAndWritesOverBothSchemes")
target_compile_definitions(test_device_server_tls PRIVATE QM571CTL_PATH="${QM571_PROGRAM_qm571ctl}")
add_dependencies(test_device_server_tls qm571ctl)
# The window opening a device server's port while its event loop runs on,
# against a scripted server. The window's open of a device server's port runs
# on a thread of its own, here and in the two above.
qm571_add_gtest(test_window_connect KIND e2e TIMEOUT 60 THREADS SOURCES test_window_connect.cpp
    LIBS qm571_test_real_line qm571_test_ser2net)
# Text and files from others as qm571ctl shows them: openssl s_server with
# hostile and broken certificates, a scripted plain server, the simulator.
qm571_add_gtest(test_outside_text KIND e2e TIMEOUT 120 THREADS SOURCES test_outside_text.cpp
    LIBS qm571_test_real_line qm571_test_sim qm571_test_ser2net Qt6::Network)
target_compile_definitions(test_outside_text PRIVATE QM571CTL_PATH="${QM571_PROGRAM_qm571ctl}")
add_dependencies(test_outside_text qm571ctl)
