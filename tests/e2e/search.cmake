# The automatic port search over a pseudo-terminal, with the device simulator
# answering on it.
qm571_add_gtest(test_search_pty KIND e2e TIMEOUT 60 SOURCES test_search_pty.cpp LIBS qm571_test_real_line qm571_test_sim)
