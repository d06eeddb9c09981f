# The version and date CMake takes from debian/changelog, on a table of
# changelogs: the newest entry wins, epoch and Debian revision go, the date
# is zero-padded; a changelog it cannot read stops the configuration.
#   cmake -DWORK=DIR -P test_changelog_version.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../../packaging/changelog_version.cmake)
set(trailer " -- A Maintainer <a@example.org>  ")

function(expect_read name text version date)
    file(WRITE ${WORK}/${name} "${text}")
    qm571_read_changelog(${WORK}/${name} got_version got_date)
    if(NOT got_version STREQUAL version OR NOT got_date STREQUAL date)
        message(SEND_ERROR "${name}: read '${got_version}' '${got_date}', expected '${version}' '${date}'")
    endif()
endfunction()

expect_read(native "qm571 (1.2) unstable; urgency=medium\n\n  * x\n\n${trailer}Mon, 14 Dec 2026 05:00:00 +0000\n"
    1.2 2026-12-14)
expect_read(epoch-revision "qm571 (2:1.3.1-4) unstable; urgency=low\n\n  * x\n\n${trailer}Mon, 4 Jan 2027 23:59:59 -0800\n"
    1.3.1 2027-01-04)
expect_read(newest-of-two
    "qm571 (1.3) unstable; urgency=medium\n\n  * y\n\n${trailer}Tue, 02 Feb 2027 10:00:00 +0000\n\nqm571 (1.2) unstable; urgency=medium\n\n  * x\n\n${trailer}Mon, 14 Dec 2026 05:00:00 +0000\n"
    1.3 2027-02-02)

# Each refused changelog in a CMake of its own: FATAL_ERROR ends the script.
function(expect_refused name message text)
    file(WRITE ${WORK}/${name} "${text}")
    file(WRITE ${WORK}/${name}.cmake
        "include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../../packaging/changelog_version.cmake)\n"
        "qm571_read_changelog(${WORK}/${name} v d)\n")
    execute_process(COMMAND ${CMAKE_COMMAND} -P ${WORK}/${name}.cmake
        RESULT_VARIABLE status ERROR_VARIABLE err OUTPUT_QUIET)
    string(REGEX REPLACE "[ \n]+" " " err "${err}")  # CMake wraps its messages
    if(status EQUAL 0 OR NOT err MATCHES "${message}")
        message(SEND_ERROR "${name}: status ${status}, expected an error '${message}', got: ${err}")
    endif()
endfunction()

expect_refused(no-version "names no version"
    "qm571 unstable; urgency=medium\n\n${trailer}Mon, 14 Dec 2026 05:00:00 +0000\n")
expect_refused(tilde "is not numbers and dots"
    "qm571 (1.3~rc1) unstable; urgency=medium\n\n${trailer}Mon, 14 Dec 2026 05:00:00 +0000\n")
expect_refused(no-trailer "no trailer line"
    "qm571 (1.3) UNRELEASED; urgency=medium\n\n  * x\n")
expect_refused(bad-month "is no month"
    "qm571 (1.3) unstable; urgency=medium\n\n${trailer}Mon, 14 Dez 2026 05:00:00 +0000\n")
