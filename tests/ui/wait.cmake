# "等待上电后进入设置" on virtual time with the fake serial library.
qm571_add_gtest(test_wait_window KIND gui TIMEOUT 60 SOURCES test_wait_window.cpp LIBS qm571_test_ui)
