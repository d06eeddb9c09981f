# Layout of the main window, the splash screen and start-up.
qm571_add_gtest(test_layout KIND gui TIMEOUT 60 SOURCES test_layout.cpp LIBS qm571_test_ui)
qm571_add_gtest(test_splash KIND gui TIMEOUT 60 SOURCES test_splash.cpp LIBS qm571_test_ui)

# Writes PNG pictures of the main window and the splash (scripts/screenshots).
add_executable(render_screens EXCLUDE_FROM_ALL render_screens.cpp)
target_link_libraries(render_screens PRIVATE qm571_test_ui qm571_test_fake_rtu_line qm571_simcore)

# The window's language: locale and override, the English texts.
qm571_add_gtest(test_language KIND gui TIMEOUT 60 FILTER "-Language.LocaleAndOverridePickTheLanguage"
    SOURCES test_language.cpp LIBS qm571_test_ui)
# The one that starts itself under other locales.
qm571_gtest_part(test_language KIND e2e slow TIMEOUT 180 FILTER "Language.LocaleAndOverridePickTheLanguage")
# lupdate is a program of its own: e2e by the kinds' rule.
qm571_add_test(TranslationsComplete KIND e2e TIMEOUT 60
    COMMAND ${CMAKE_COMMAND} -DLUPDATE=$<TARGET_FILE:Qt6::lupdate>
            -DSOURCE_DIRS=${CMAKE_SOURCE_DIR}/src/ui:${CMAKE_SOURCE_DIR}/src/sheet
            -DTS=${CMAKE_SOURCE_DIR}/src/ui/translations/qm571-config_en.ts
            -DWORK=${CMAKE_CURRENT_BINARY_DIR}/translations-check
            -P ${CMAKE_CURRENT_SOURCE_DIR}/check_translations.cmake)
