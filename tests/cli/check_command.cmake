# Runs one command line of a program the way a user without a display does
# (no DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM) and checks its exit status,
# standard output and standard error.
#   cmake -DPROGRAM=... -DARGS=a|b -DEXIT=n -DSTDOUT=regex -DSTDERR=regex -P check_command.cmake
# An empty regex asks for an empty stream.
cmake_minimum_required(VERSION 3.22)
string(REPLACE "|" ";" ARGS "${ARGS}")
execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
            --unset=QT_QPA_PLATFORM ${PROGRAM} ${ARGS}
    RESULT_VARIABLE rc
    OUTPUT_VARIABLE out
    ERROR_VARIABLE err
    TIMEOUT 60)

set(failed "")
if(NOT rc STREQUAL "${EXIT}")
    string(APPEND failed "exit status ${rc}, expected ${EXIT}\n")
endif()
foreach(stream IN ITEMS out err)
    if(stream STREQUAL "out")
        set(want "${STDOUT}")
    else()
        set(want "${STDERR}")
    endif()
    set(got "${${stream}}")
    if(want STREQUAL "")
        if(NOT got STREQUAL "")
            string(APPEND failed "std${stream} should be empty\n")
        endif()
    elseif(NOT got MATCHES "${want}")
        string(APPEND failed "std${stream} does not match '${want}'\n")
    endif()
endforeach()
if(failed)
    message(FATAL_ERROR "${PROGRAM} ${ARGS}:\n${failed}--- stdout:\n${out}--- stderr:\n${err}")
endif()
