# The page running the desktop program (web/index.html, web/app.js, web/page, src/web/web_dialogs)
# in Debian's chromium on the stand-in port; it needs the built site of ${KORVALD_WEB_OUT}.
find_program(KORVALD_CHROMIUM NAMES chromium chromium-browser)
set(KORVALD_PAGE_ENV
    "KORVALD_SITE=${KORVALD_WEB_OUT}/site"
    "KORVALD_WEB_OUT=${KORVALD_WEB_OUT}"
    "KORVALD_CHROMIUM=${KORVALD_CHROMIUM}"
    "KORVALD_SCREENSHOTS=${PROJECT_SOURCE_DIR}/docs/screenshots"
    "ASAN_OPTIONS=" "UBSAN_OPTIONS=")
if(TARGET korvald-script)
    list(APPEND KORVALD_PAGE_ENV "KORVALD_SCRIPT=$<TARGET_FILE:korvald-script>")
endif()
if(TARGET korvald-upd)
    list(APPEND KORVALD_PAGE_ENV "KORVALD_UPD_TOOL=$<TARGET_FILE:korvald-upd>")
endif()
add_test(NAME web.page.program COMMAND node --test --test-concurrency=1
    ${CMAKE_CURRENT_SOURCE_DIR}/web/page/page.test.mjs)
set_tests_properties(web.page.program PROPERTIES LABELS web TIMEOUT 600
    ENVIRONMENT "${KORVALD_PAGE_ENV}")

# The same actions on every class of adapter, each half of each class a run of its own: every run
# has its own server and browser, so they run side by side.
foreach(chip native ftdi cp210x ch341 pl2303)
    foreach(part main options)
        add_test(NAME web.page.class.${chip}.${part} COMMAND node --test --test-concurrency=1
            ${CMAKE_CURRENT_SOURCE_DIR}/web/page/classes.test.mjs)
        set_tests_properties(web.page.class.${chip}.${part} PROPERTIES LABELS web TIMEOUT 600
            ENVIRONMENT "${KORVALD_PAGE_ENV};KORVALD_CHIP=${chip};KORVALD_PAGE_PART=${part}")
    endforeach()
endforeach()
