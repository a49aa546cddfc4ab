# The user's files in the page: the worker's store on emscripten's in-memory file system (run by
# node from the site ./dev web --out built), and the page's keeping of them in the origin's
# private file system and its Backups dialog, in Debian's chromium.
add_test(NAME web.storage.files COMMAND node
    ${KORVALD_WEB_OUT}/web-tests/korvald-web-files-tests.js)
set_tests_properties(web.storage.files PROPERTIES LABELS web)
find_program(KORVALD_CHROMIUM NAMES chromium chromium-browser)
file(GLOB KORVALD_STORAGE_SETS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/storage/*.test.mjs)
foreach(set ${KORVALD_STORAGE_SETS})
    get_filename_component(name ${set} NAME)
    string(REPLACE ".test.mjs" "" name ${name})
    add_test(NAME web.storage.${name} COMMAND node --test ${set})
    set_tests_properties(web.storage.${name} PROPERTIES LABELS web TIMEOUT 300 ENVIRONMENT
        "KORVALD_SITE=${KORVALD_WEB_OUT}/site;KORVALD_CHROMIUM=${KORVALD_CHROMIUM};ASAN_OPTIONS=;UBSAN_OPTIONS=")
endforeach()
