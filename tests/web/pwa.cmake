# The installable app (web/pwa) in Debian's chromium: isolation on a plain host and on one that
# sends the headers, offline starts and new builds, the manifest and the page's policy. Each set
# serves the site copy it makes on ports of its own.
file(GLOB KORVALD_PWA_SETS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/web/pwa/*.test.mjs)
find_program(KORVALD_CHROMIUM NAMES chromium chromium-browser)
foreach(set ${KORVALD_PWA_SETS})
    get_filename_component(name ${set} NAME)
    string(REPLACE ".test.mjs" "" name ${name})
    add_test(NAME web.pwa.${name} COMMAND node --test ${set})
    set_tests_properties(web.pwa.${name} PROPERTIES LABELS web TIMEOUT 300
        ENVIRONMENT "KORVALD_SITE=${KORVALD_WEB_OUT}/site;KORVALD_CHROMIUM=${KORVALD_CHROMIUM};ASAN_OPTIONS=;UBSAN_OPTIONS=")
endforeach()
# The browser's own update of a new build (a fetch of the whole site) ran past its wait beside
# the other browser tests on a loaded machine.
if(TEST web.pwa.offline)
    set_tests_properties(web.pwa.offline PROPERTIES RUN_SERIAL TRUE)
endif()
