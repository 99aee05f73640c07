# mf_test(NAME SOURCES... [LIBS ...] [LABELS ...] [PROPERTIES name value...])
# A GoogleTest program whose cases CTest lists one by one; PROPERTIES go on
# every case.
function(mf_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} platform_test_main mf_warnings)
  set(props ${ARG_PROPERTIES})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(props)
    set(props PROPERTIES ${props})
  endif()
  # Prefixed with the program, so "-R http_test" picks one program's cases.
  gtest_discover_tests(${name} TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60
                       ${props})
endfunction()
