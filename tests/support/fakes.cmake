add_library(qm571_test_fakes STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fake_sio.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_sio.h
    ${CMAKE_CURRENT_LIST_DIR}/fake_time.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_time.h
)
target_include_directories(qm571_test_fakes PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qm571_test_fakes PUBLIC qm571_serial)

# A main window on fakes, for headless window tests.
add_library(qm571_test_ui STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ui_fixture.cpp ${CMAKE_CURRENT_LIST_DIR}/ui_fixture.h
)
target_include_directories(qm571_test_ui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qm571_test_ui PUBLIC qm571_test_fakes qm571_test_fake_rtu_line qm571_simcore
                                          qm571_ui Qt6::Test)

# A pseudo-terminal the test holds the master side of.
add_library(qm571_test_pty STATIC ${CMAKE_CURRENT_LIST_DIR}/pty.cpp ${CMAKE_CURRENT_LIST_DIR}/pty.h)
target_include_directories(qm571_test_pty PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qm571_test_pty PUBLIC Qt6::Core)

# The real window on real pseudo-terminals, for end-to-end tests.
add_library(qm571_test_real_line STATIC
    ${CMAKE_CURRENT_LIST_DIR}/real_line.cpp ${CMAKE_CURRENT_LIST_DIR}/real_line.h
)
target_include_directories(qm571_test_real_line PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qm571_test_real_line PUBLIC qm571_test_ui qm571_test_pty)

# A serial line for the Modbus master, with a clock that moves only while the
# master waits.
add_library(qm571_test_fake_rtu_line STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fake_rtu_line.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_rtu_line.h
)
target_include_directories(qm571_test_fake_rtu_line PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qm571_test_fake_rtu_line PUBLIC qm571_modbus)
