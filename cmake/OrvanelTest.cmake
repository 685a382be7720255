# GoogleTest, for every test program of the tree.
find_package(GTest REQUIRED)

# Tests run in a private mount namespace with a fresh tmpfs on /var/packages,
# so that the package's fixed paths are real and the machine's are never
# touched, and in a network of their own with loopback alone, so that tests
# that run side by side never take each other's ports.
set(ORVANEL_SANDBOX "${CMAKE_SOURCE_DIR}/tests/sandbox/run-in-sandbox")

# orvanel_add_test(NAME name COMMAND program args... [LABELS l...] [TIMEOUT s])
function(orvanel_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "COMMAND;LABELS" ${ARGN})
    add_test(NAME ${T_NAME} COMMAND "${ORVANEL_SANDBOX}" --private-network ${T_COMMAND})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    endif()
    # A real rsyslogd on a busy machine is slow to accept and then drops
    # connections and messages; the tests that use one run alone.
    if("rsyslog" IN_LIST T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
    endif()
endfunction()

# A GoogleTest program run whole in one sandbox.
function(orvanel_add_gtest target)
    cmake_parse_arguments(T "" "TIMEOUT" "LABELS" ${ARGN})
    orvanel_add_test(NAME ${target} COMMAND $<TARGET_FILE:${target}> TIMEOUT "${T_TIMEOUT}" LABELS ${T_LABELS})
endfunction()
