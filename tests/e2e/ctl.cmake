# qm571ctl, the program, against the device simulator and libmodbus.
qm571_add_gtest(test_ctl KIND e2e TIMEOUT 120
    FILTER "-CtlOnSim.SetTakesEffectAfterPowerCycleAndDumpApplyVerifyRoundTrips:CtlOnSim.RefusalsAndLineFaults:CtlOnSim.AnswersLaterThanTheTimeOutNeverGiveAnotherParametersValue"
    SOURCES test_ctl.cpp LIBS qm571_test_sim qm571_test_modbus_peer qm571_cli Qt6::Core)
# Those of 20 s and more.
qm571_gtest_part(test_ctl KIND e2e slow TIMEOUT 180
    FILTER "CtlOnSim.SetTakesEffectAfterPowerCycleAndDumpApplyVerifyRoundTrips:CtlOnSim.RefusalsAndLineFaults:CtlOnSim.AnswersLaterThanTheTimeOutNeverGiveAnotherParametersValue")
target_compile_definitions(test_ctl PRIVATE QM571CTL_PATH="${QM571_PROGRAM_qm571ctl}")
add_dependencies(test_ctl qm571ctl)
