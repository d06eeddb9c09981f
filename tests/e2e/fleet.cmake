# qm571ctl audit on a plant of simulators behind Debian's ser2net, its
# Prometheus file through promtool and node_exporter.
qm571_add_gtest(test_fleet_audit THREADS SOURCES test_fleet_audit.cpp
    LIBS qm571_test_sim qm571_test_ser2net Qt6::Core Qt6::Network)
target_compile_definitions(test_fleet_audit PRIVATE QM571CTL_PATH="${QM571_PROGRAM_qm571ctl}")
add_dependencies(test_fleet_audit qm571ctl)

# qm571ctl audit against qm571-sim --plant: many units in one simulator
# behind loopback ports, raw and RFC 2217.
qm571_add_gtest(test_plant_audit THREADS SOURCES test_plant_audit.cpp
    LIBS qm571_test_sim Qt6::Core Qt6::Network)
target_compile_definitions(test_plant_audit PRIVATE QM571CTL_PATH="${QM571_PROGRAM_qm571ctl}")
add_dependencies(test_plant_audit qm571ctl)
