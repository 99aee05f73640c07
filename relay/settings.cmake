# The base URLs the relay talks to. Each is "https://" and a host (with an
# optional port), nothing after it: the route's path is appended as is, so a
# path or a trailing "/" here would change every upstream URL.

# Sets `out` to why `value` is not such an origin, or to "" when it is.
function(mf_https_origin_problem value out)
  set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  if(NOT value MATCHES "^https://")
    set(problem "must start with \"https://\"")
  elseif(value MATCHES "/$")
    set(problem "must not end with \"/\"")
  elseif(NOT value MATCHES "^https://${label}(\\.${label})*(:([1-9][0-9]?[0-9]?[0-9]?[0-9]?))?$")
    set(problem "must be \"https://\" and a host name, with no path, query, "
                "user or anything else after the host (an optional \":port\" "
                "aside)")
  elseif(CMAKE_MATCH_5 AND CMAKE_MATCH_5 GREATER 65535)
    set(problem "has a port above 65535")
  else()
    set(problem "")
  endif()
  string(JOIN "" problem ${problem})
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()
