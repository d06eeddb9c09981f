# Layout of the main window, the splash screen and start-up.
qm571_add_gtest(test_layout SOURCES test_layout.cpp LIBS qm571_test_ui)
qm571_add_gtest(test_splash SOURCES test_splash.cpp LIBS qm571_test_ui)

# Writes PNG pictures of the main window and the splash (scripts/screenshots).
add_executable(render_screens EXCLUDE_FROM_ALL render_screens.cpp)
target_link_libraries(render_screens PRIVATE qm571_test_ui)
