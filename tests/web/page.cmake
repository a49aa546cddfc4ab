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
set_tests_properties(web.page.program PROPERTIES LABELS web TIMEOUT 600 PROCESSORS 3
    ENVIRONMENT "${KORVALD_PAGE_ENV}")
# The person's files kept in the origin's storage across reloads and port changes, and the File
# menu's "Backups...".
add_test(NAME web.page.persist COMMAND node --test --test-concurrency=1
    ${CMAKE_CURRENT_SOURCE_DIR}/web/page/persist.test.mjs)
set_tests_properties(web.page.persist PROPERTIES LABELS web TIMEOUT 600 PROCESSORS 3 RESOURCE_LOCK chromium
    ENVIRONMENT "${KORVALD_PAGE_ENV}")

# The page's main window after a Read held to the Qt host's after the same Read: the Qt side's
# record (every control's shown text, tick and place) and picture, written offscreen.
set(KORVALD_PAGE_OUT ${CMAKE_BINARY_DIR}/web-page)
if(TARGET korvald_qt)
    add_test(NAME web.page.qt_after_read_export COMMAND test_qt_after_read_export)
    set_tests_properties(web.page.qt_after_read_export PROPERTIES LABELS web
        FIXTURES_SETUP page_qt_after_read
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;KORVALD_QT_AFTER_READ=${KORVALD_PAGE_OUT}/qt-after-read.json;KORVALD_SHOT_DIR=${KORVALD_PAGE_OUT}/qt")
    add_test(NAME web.page.qt_after_read COMMAND node --test
        ${CMAKE_CURRENT_SOURCE_DIR}/web/page/qt_after_read.test.mjs)
    set_tests_properties(web.page.qt_after_read PROPERTIES LABELS web TIMEOUT 300 RESOURCE_LOCK chromium
        FIXTURES_REQUIRED page_qt_after_read
        ENVIRONMENT "${KORVALD_PAGE_ENV};KORVALD_QT_AFTER_READ=${KORVALD_PAGE_OUT}/qt-after-read.json;KORVALD_QT_AFTER_READ_SHOT=${KORVALD_PAGE_OUT}/qt/qt-main-after-read.png")
endif()

# The page benchmark's quick run (one class, one load, a one-page update), so that it keeps
# working: every figure taken, none judged (the goals hold on a quiet machine, not among parallel
# tests); it times actions, so it takes its turn with the stand-in's timing tests.
if(TARGET korvald-cli)
    add_test(NAME web.bench.page_smoke COMMAND node ${CMAKE_SOURCE_DIR}/web/bench/bench_page.mjs
        ${KORVALD_WEB_OUT} --cli $<TARGET_FILE:korvald-cli> ${KORVALD_REAL_BENCH} --classes native
        --loads 1 --pages 1 --no-goals)
    set_tests_properties(web.bench.page_smoke PROPERTIES LABELS web TIMEOUT 300
        RESOURCE_LOCK "chromium;korvald_standin_timing" ENVIRONMENT "ASAN_OPTIONS=;UBSAN_OPTIONS="
        PASS_REGULAR_EXPRESSION "first-contentful-paint [0-9]+.*gzip -9 [0-9.]+ MiB.*\nnative +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9]+ / [0-9]+ +[0-9.]+ +[0-9]+ +[0-9.]+ +[0-9.]+ +[0-9]+ / [0-9]+ / [0-9]+\n")
endif()

# The same actions on every class of adapter, each half of each class a run of its own: every run
# has its own server and browser, so they run side by side.
foreach(chip native ftdi cp210x ch341 pl2303)
    foreach(part main options)
        add_test(NAME web.page.class.${chip}.${part} COMMAND node --test --test-concurrency=1
            ${CMAKE_CURRENT_SOURCE_DIR}/web/page/classes.test.mjs)
        # The browser, the core's worker and the chip's worker: three processors a run.
        set_tests_properties(web.page.class.${chip}.${part} PROPERTIES LABELS web TIMEOUT 600
            PROCESSORS 3 ENVIRONMENT "${KORVALD_PAGE_ENV};KORVALD_CHIP=${chip};KORVALD_PAGE_PART=${part}")
    endforeach()
endforeach()
