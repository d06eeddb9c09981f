# The committed translation is complete and current: lupdate, run over the
# window's sources into a copy of it, changes nothing (a new text would arrive
# unfinished, a removed one would be dropped), and no text is unfinished.
# SOURCE_DIRS are the folders of the window's texts, separated by colons.
#   cmake -DLUPDATE=... -DSOURCE_DIRS=src/ui:src/sheet -DTS=....ts -DWORK=dir -P check_translations.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(name "${TS}" NAME)
set(copy "${WORK}/${name}")
file(COPY_FILE "${TS}" "${copy}")
string(REPLACE ":" ";" dirs "${SOURCE_DIRS}")
set(sources "")
set(includes "")
foreach(dir IN LISTS dirs)
    file(GLOB found "${dir}/*.cpp" "${dir}/*.h")
    list(APPEND sources ${found})
    # Where a text's class is declared, so that lupdate knows its context.
    list(APPEND includes -I "${dir}")
endforeach()
execute_process(
    COMMAND "${LUPDATE}" -silent -no-obsolete -locations none -I "${CMAKE_CURRENT_LIST_DIR}/../../src" ${includes} ${sources} -ts "${copy}"
    RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "lupdate failed (${rc})")
endif()
file(READ "${TS}" committed)
file(READ "${copy}" refreshed)
string(REGEX MATCHALL "<source>[^<]*</source>[^<]*(<comment>[^<]*</comment>[^<]*)?<translation type=\"unfinished\""
       unfinished "${refreshed}")
if(unfinished)
    list(JOIN unfinished "\n" lines)
    message(FATAL_ERROR "untranslated texts (run the update_translations target and translate them):\n${lines}")
endif()
if(NOT committed STREQUAL refreshed)
    message(FATAL_ERROR "${name} is not what lupdate makes of the sources; "
                        "run the update_translations target and commit the result")
endif()
