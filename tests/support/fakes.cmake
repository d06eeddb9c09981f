add_library(qm571_test_fakes STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fake_sio.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_sio.h
    ${CMAKE_CURRENT_LIST_DIR}/fake_time.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_time.h
)
target_include_directories(qm571_test_fakes PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qm571_test_fakes PUBLIC qm571_serial)
