# mf_test(NAME SOURCES... [LIBS ...] [LABELS ...])
# A GoogleTest program whose cases CTest lists one by one.
function(mf_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} platform_test_main mf_warnings)
  set(props "")
  if(ARG_LABELS)
    set(props PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  # Prefixed with the program, so "-R http_test" picks one program's cases.
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60
                       ${props})
endfunction()
