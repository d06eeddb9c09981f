# The window's hooks for the automatic port search, on the fake port library
# and virtual time.
qm571_add_gtest(test_search_window KIND gui TIMEOUT 60 SOURCES test_search_window.cpp LIBS qm571_test_ui)
