# The number readers and conversions as the browser build has them (another standard library).
add_test(NAME web.unit.numbers COMMAND node ${KORVALD_WEB_OUT}/korvald-web-unit-tests.js)
set_tests_properties(web.unit.numbers PROPERTIES LABELS web)
