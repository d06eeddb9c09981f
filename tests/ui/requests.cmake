# The request buttons clicked in a headless window, and the replies they arm.
qm571_add_gtest(test_requests_window KIND gui TIMEOUT 60 SOURCES test_requests_window.cpp LIBS qm571_test_ui)
