# mf_fake_services_test(NAME SOURCES ... [LIBS ...] [LABELS ...] [SLOW filter])
# A GoogleTest program like mf_test's whose cases need the fake remote
# services: CTest starts the daemon (fixture "mf_fake_services", defined in
# tests/fakes) before the first of them and stops it after the last. The
# cases matched by the GoogleTest filter SLOW are labelled "slow" instead.
# Include this file from any folder; the fakes' own folder defines the
# fixture and the fake_services library.
include_guard(GLOBAL)

function(mf_fake_services_test name)
  cmake_parse_arguments(ARG "" "SLOW" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} fake_services
                        platform_test_main mf_warnings)
  # One label each: a list would not survive the trip through
  # gtest_discover_tests' PROPERTIES.
  set(labels "")
  if(ARG_LABELS)
    list(GET ARG_LABELS 0 label)
    set(labels LABELS "${label}")
  endif()
  if(ARG_SLOW)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${ARG_SLOW}"
      PROPERTIES FIXTURES_REQUIRED mf_fake_services ${labels})
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${ARG_SLOW}"
      PROPERTIES FIXTURES_REQUIRED mf_fake_services LABELS slow)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES FIXTURES_REQUIRED mf_fake_services ${labels})
  endif()
endfunction()
