# cmake -P: the configure-time check of the relay's base URLs, case by case.
include("${CMAKE_CURRENT_LIST_DIR}/settings.cmake")

set(good
  "https://scores.marrowfields.example"
  "https://a"
  "https://127.0.0.1"
  "https://play-1.example:8443"
  "https://b.example:65535"
  "https://UPPER.Example")
set(bad
  ""
  "http://scores.marrowfields.example"
  "https://"
  "https:///"
  "https://scores.marrowfields.example/"
  "https://scores.marrowfields.example/api"
  "https://scores.marrowfields.example?x=1"
  "https://scores.marrowfields.example#top"
  "https://user@scores.marrowfields.example"
  "https://scores..example"
  "https://-scores.example"
  "https://scores.example."
  "https://scores.example:"
  "https://scores.example:0"
  "https://scores.example:123456"
  "https://scores.example:65536"
  "https://scores.example:99999999999999999999999"
  "https://sco res.example"
  "https://scores.example\"quote"
  "HTTPS://scores.example"
  " https://scores.example")

set(failures 0)
foreach(value IN LISTS good)
  mf_https_origin_problem("${value}" problem)
  if(NOT problem STREQUAL "")
    message(SEND_ERROR "refused a good origin [${value}]: ${problem}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
foreach(value IN LISTS bad)
  mf_https_origin_problem("${value}" problem)
  if(problem STREQUAL "")
    message(SEND_ERROR "accepted a bad origin [${value}]")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} case(s) failed")
endif()
