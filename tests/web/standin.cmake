# The stand-in serial port (web/standin/) in node: each chip class against its ChipModel, and the
# SerialPort interface with its loss and test hooks. They time calls to a fraction of a
# millisecond, so they run alone: beside the browser tests a loaded machine stretches them.
set(STANDIN_TEST ${CMAKE_SOURCE_DIR}/web/standin/tests/standin-port.test.mjs)
foreach(group port native ftdi cp210x ch341 pl2303 ch341-pulse cdc_acm)
    add_test(NAME web.standin.${group} COMMAND node ${STANDIN_TEST} ${KORVALD_WEB_OUT} ${group})
    set_tests_properties(web.standin.${group} PROPERTIES LABELS web TIMEOUT 300 RUN_SERIAL TRUE)
endforeach()

# The same port on a page and in a worker of a real browser, where one is installed.
find_program(KORVALD_CHROMIUM NAMES chromium chromium-browser google-chrome)
if(KORVALD_CHROMIUM)
    add_test(NAME web.standin.browser COMMAND node
        ${CMAKE_SOURCE_DIR}/web/standin/tests/browser-check.mjs ${KORVALD_WEB_OUT} ${KORVALD_CHROMIUM})
    set_tests_properties(web.standin.browser PROPERTIES LABELS web TIMEOUT 120 RUN_SERIAL TRUE)
else()
    message(STATUS "No Chromium: the stand-in port is tested in node only")
endif()
