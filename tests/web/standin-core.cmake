# The core in its worker on the stand-in port of each chip class, as the page drives a real
# adapter: what the desktop's korvald-script shows for the same controller, a Write, an update and
# the port lost at points of a Read and an update. The slow classes only read; the losses run on
# the fast class and one USB class.
if(TARGET korvald-script)
    set(STANDIN_CORE_TEST ${CMAKE_SOURCE_DIR}/web/tests/standin-core.test.mjs)
    foreach(group read:native read:ftdi read:cp210x read:ch341 read:pl2303 change:native
            change:ftdi loss-read:native loss-read:ftdi loss-update:native loss-update:ftdi refused
            ahead)
        string(REPLACE ":" "." name ${group})
        add_test(NAME web.standin-core.${name} COMMAND node --test ${STANDIN_CORE_TEST})
        # Each run keeps the core's worker, the page's server and the chip's worker busy in
        # real time: two processors, so that a full machine does not stretch its timing.
        set_tests_properties(web.standin-core.${name} PROPERTIES LABELS web TIMEOUT 300 PROCESSORS 2
            ENVIRONMENT "KORVALD_SITE_DIR=${KORVALD_WEB_OUT}/site;KORVALD_GROUP=${group};KORVALD_SCRIPT=$<TARGET_FILE:korvald-script>")
    endforeach()
endif()

# The benchmark's quick run (one class, a few calls, one Read), so that it keeps working: every
# figure taken, none judged (the goals hold on a quiet machine, not among parallel tests); it times
# calls, so it takes its turn with the stand-in's timing tests.
if(TARGET korvald-cli)
    add_test(NAME web.bench.smoke COMMAND node ${CMAKE_SOURCE_DIR}/web/bench/bench_web.mjs
        ${KORVALD_WEB_OUT} --cli $<TARGET_FILE:korvald-cli> ${KORVALD_REAL_BENCH} --classes native
        --runs 5 --no-update --no-goals)
    set_tests_properties(web.bench.smoke PROPERTIES LABELS web TIMEOUT 120
        RESOURCE_LOCK korvald_standin_timing PASS_REGULAR_EXPRESSION "native +[0-9]+ / [0-9]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9]+ +(yes|NO)")
endif()
