# The stand-in serial port (web/standin/) in node: each chip class against its ChipModel, and the
# SerialPort interface with its loss and test hooks. They time calls to a fraction of a
# millisecond, so they take turns.
set(STANDIN_TEST ${CMAKE_SOURCE_DIR}/web/standin/tests/standin-port.test.mjs)
foreach(group port native ftdi cp210x ch341 pl2303 ch341-pulse cdc_acm)
    add_test(NAME web.standin.${group} COMMAND node ${STANDIN_TEST} ${KORVALD_WEB_OUT} ${group})
    set_tests_properties(web.standin.${group} PROPERTIES LABELS web TIMEOUT 300
        RESOURCE_LOCK korvald_standin_timing)
endforeach()
