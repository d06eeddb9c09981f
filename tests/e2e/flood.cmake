# A peer that floods the open port of the real window.
qm571_add_gtest(test_flood_pty KIND e2e TIMEOUT 240 SOURCES test_flood_pty.cpp LIBS qm571_test_real_line)
