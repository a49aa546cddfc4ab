# The core in a worker on ports this process holds, as the page holds them: the bridge, the port
# classes, the losses and the open failures, on the site ./dev web --out built.
add_test(NAME web.core.bridge COMMAND node --test ${CMAKE_SOURCE_DIR}/web/tests/core.test.mjs)
# It times the worker's sleeps and the port's round trips, so it runs alone.
set_tests_properties(web.core.bridge PROPERTIES LABELS web TIMEOUT 300 RUN_SERIAL TRUE
    ENVIRONMENT KORVALD_SITE_DIR=${KORVALD_WEB_OUT}/site)
