# The page's drawing of the windows (web/ui) in a real browser, Debian's chromium driven by the
# pinned playwright-core (npm ci at the repository root), against the built site of
# ${KORVALD_WEB_OUT} served by web/serve.mjs; and held to the Qt host's places of the controls.
set(KORVALD_UI_TESTS ${CMAKE_CURRENT_SOURCE_DIR}/web/ui)
set(KORVALD_UI_OUT ${CMAKE_BINARY_DIR}/web-ui)
file(MAKE_DIRECTORY ${KORVALD_UI_OUT})

# The site's templates are the ones this tree builds, and the browser build's standard library
# writes them byte for byte as the native one does.
add_executable(korvald-template-export-native ${PROJECT_SOURCE_DIR}/src/web/template_export.cpp
    ${PROJECT_SOURCE_DIR}/src/web/template_json.cpp)
target_link_libraries(korvald-template-export-native PRIVATE korvald_core)
add_test(NAME web.ui.templates_current COMMAND sh -c "\"$0\" | cmp - \"$1\""
    $<TARGET_FILE:korvald-template-export-native> ${KORVALD_WEB_OUT}/site/ui/templates.json)

# The names every window's controls go by, as korvald-script --list prints them.
if(TARGET korvald-script)
    add_test(NAME web.ui.script_names COMMAND sh -c
        "\"$0\" --dir \"$1/start\" --list \"$2\" > \"$1/script-names.txt\""
        $<TARGET_FILE:korvald-script> ${KORVALD_UI_OUT} ${KORVALD_UI_TESTS}/every_window.script)
    set_tests_properties(web.ui.script_names PROPERTIES FIXTURES_SETUP ui_script_names
        ENVIRONMENT "XDG_STATE_HOME=${KORVALD_UI_OUT}/state")
endif()

# Every Qt window's controls in dialog units, written by the Qt host offscreen.
if(TARGET korvald_qt)
    add_test(NAME web.ui.qt_geometry COMMAND test_qt_geometry_export)
    set_tests_properties(web.ui.qt_geometry PROPERTIES FIXTURES_SETUP ui_qt_geometry
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KORVALD_QT_GEOMETRY=${KORVALD_UI_OUT}/qt-geometry.json;KORVALD_SHOT_DIR=${KORVALD_UI_OUT}/qt")
endif()

find_program(KORVALD_CHROMIUM NAMES chromium chromium-browser)
set(KORVALD_UI_ENV
    "KORVALD_SITE=${KORVALD_WEB_OUT}/site"
    "KORVALD_CHROMIUM=${KORVALD_CHROMIUM}"
    "KORVALD_UI_OUT=${KORVALD_UI_OUT}"
    "KORVALD_QT_GEOMETRY=${KORVALD_UI_OUT}/qt-geometry.json"
    "KORVALD_SCRIPT_NAMES=${KORVALD_UI_OUT}/script-names.txt"
    "KORVALD_SCREENSHOTS=${PROJECT_SOURCE_DIR}/docs/screenshots"
    # The sanitizers' settings of the native tests are nothing to node or chromium.
    "ASAN_OPTIONS=" "UBSAN_OPTIONS=")
file(GLOB KORVALD_UI_SETS CONFIGURE_DEPENDS ${KORVALD_UI_TESTS}/*.test.mjs)
foreach(set ${KORVALD_UI_SETS})
    get_filename_component(name ${set} NAME)
    string(REPLACE ".test.mjs" "" name ${name})
    add_test(NAME web.ui.${name} COMMAND node --test ${set})
    set_tests_properties(web.ui.${name} PROPERTIES LABELS web TIMEOUT 300
        ENVIRONMENT "${KORVALD_UI_ENV}")
endforeach()
if(TEST web.ui.qt_compare)
    set_tests_properties(web.ui.qt_compare PROPERTIES FIXTURES_REQUIRED "ui_qt_geometry;ui_script_names")
endif()
foreach(t web.ui.templates_current web.ui.script_names web.ui.qt_geometry)
    if(TEST ${t})
        set_tests_properties(${t} PROPERTIES LABELS web)
    endif()
endforeach()
