# The core in its worker on the stand-in port of each chip class, as the page drives a real
# adapter: what the desktop's korvald-script shows for the same controller, a Write, an update and
# the port lost at points of a Read and an update. The slow classes only read; the losses run on
# the fast class and one USB class.
if(TARGET korvald-script)
    set(STANDIN_CORE_TEST ${CMAKE_SOURCE_DIR}/web/tests/standin-core.test.mjs)
    foreach(group read:native read:ftdi read:cp210x read:ch341 read:pl2303 change:native
            change:ftdi loss-read:native loss-read:ftdi loss-update:native loss-update:ftdi refused)
        string(REPLACE ":" "." name ${group})
        add_test(NAME web.standin-core.${name} COMMAND node --test ${STANDIN_CORE_TEST})
        set_tests_properties(web.standin-core.${name} PROPERTIES LABELS web TIMEOUT 300
            ENVIRONMENT "KORVALD_SITE_DIR=${KORVALD_WEB_OUT}/site;KORVALD_GROUP=${group};KORVALD_SCRIPT=$<TARGET_FILE:korvald-script>")
    endforeach()
endif()
