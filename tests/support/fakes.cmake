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
target_link_libraries(qm571_test_ui PUBLIC qm571_test_fakes qm571_ui Qt6::Test)
