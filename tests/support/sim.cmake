# qm571_test_sim: the SimProcess helper that runs the device simulator for
# end-to-end tests. Link it and the simulator is built with your test.
find_package(Threads REQUIRED)
add_library(qm571_test_sim STATIC
    ${CMAKE_CURRENT_LIST_DIR}/sim_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim_process.h
)
target_include_directories(qm571_test_sim PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(qm571_test_sim PUBLIC qm571_simcore Threads::Threads)
target_compile_definitions(qm571_test_sim PRIVATE QM571_SIM_PATH="${QM571_PROGRAM_qm571_sim}")
set_target_properties(qm571_test_sim PROPERTIES AUTOMOC OFF AUTORCC OFF)
add_dependencies(qm571_test_sim qm571-sim)

# qm571_test_ser2net: runs Debian's ser2net in front of a pseudo-terminal,
# and a scripted device server (scripted_server.h) for what ser2net does not do.
add_library(qm571_test_ser2net STATIC
    ${CMAKE_CURRENT_LIST_DIR}/ser2net_process.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ser2net_process.h
    ${CMAKE_CURRENT_LIST_DIR}/scripted_server.cpp
    ${CMAKE_CURRENT_LIST_DIR}/scripted_server.h
    ${CMAKE_CURRENT_LIST_DIR}/test_certificates.cpp
    ${CMAKE_CURRENT_LIST_DIR}/test_certificates.h
)
target_link_libraries(qm571_test_ser2net PUBLIC Threads::Threads)
target_include_directories(qm571_test_ser2net PUBLIC ${CMAKE_CURRENT_LIST_DIR})
set_target_properties(qm571_test_ser2net PROPERTIES AUTOMOC OFF AUTORCC OFF)
