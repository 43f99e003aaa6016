# tapelift_add_gtest(NAME name SOURCES ... [LIBS ...] [LABELS ...] [TSAN gtest-filter])
# Builds a GoogleTest program into build/tests and registers its cases with CTest. Under TAPELIFT_TSAN only
# programs that name their threaded cases with TSAN are built, and only those cases are registered.
function(tapelift_add_gtest)
    cmake_parse_arguments(ARG "" "NAME;TSAN" "SOURCES;LIBS;LABELS" ${ARGN})
    if(TAPELIFT_TSAN AND NOT ARG_TSAN)
        # Kept as a target so that the folder's own settings for it still apply.
        add_executable(${ARG_NAME} EXCLUDE_FROM_ALL ${ARG_SOURCES})
        target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
        return()
    endif()
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
    set_target_properties(${ARG_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_compile_definitions(${ARG_NAME} PRIVATE
        TAPELIFT_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
        TAPELIFT_LIB_DIR="${CMAKE_BINARY_DIR}/lib"
        TAPELIFT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
    set(test_properties TIMEOUT 600)
    if(ARG_LABELS)
        list(APPEND test_properties LABELS "${ARG_LABELS}")
    endif()
    set(filter_arguments)
    if(TAPELIFT_TSAN)
        set(filter_arguments TEST_FILTER ${ARG_TSAN})
    endif()
    gtest_discover_tests(${ARG_NAME}
        DISCOVERY_MODE PRE_TEST
        ${filter_arguments}
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
        PROPERTIES ${test_properties})
endfunction()

# tapelift_version_script(target map)
# Keeps a shared library's dynamic symbol table to what `map` names; relinks when the map changes.
function(tapelift_version_script target map)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
