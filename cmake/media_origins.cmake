# The media service's origins that the page may connect to (connect-src), a build setting.
#
# qv_media_origins(<out-var> <origins> <server-url>)
#   <origins>: a list (semicolons or spaces) of exact origins, scheme://host[:port]: wss:// or
#   https:// for any host, ws:// or http:// only for a loopback host (127.x.x.x, [::1],
#   localhost); no user, path, query, fragment or wildcard. Empty: the wss:// and https:// origins
#   of <server-url>'s host. Sets <out-var> to the origins joined by spaces; a bad origin is a
#   fatal error, so configuring stops.
#
# Usable in script mode too (cmake -DQV_MEDIA_ORIGINS=... -DQV_SERVER_URL=... -P this file), which
# prints the result: how the tests check the rules.

function(qv_media_origins out_var origins server_url)
  string(REPLACE " " ";" origins "${origins}")
  list(FILTER origins EXCLUDE REGEX "^$")
  if(NOT origins)
    if(NOT server_url MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/:?#@]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?([/?#].*)?$")
      message(FATAL_ERROR "QV_MEDIA_ORIGINS: no origins given and the server address \"${server_url}\" has no host to take them from")
    endif()
    set(host "${CMAKE_MATCH_1}")
    string(TOLOWER "${host}" host)
    set(origins "wss://${host}" "https://${host}")
  endif()
  set(label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
  set(result "")
  foreach(origin IN LISTS origins)
    if(NOT origin MATCHES "^(wss|https|ws|http)://(${label}(\\.${label})*|\\[[0-9A-Fa-f:.]+\\])(:([0-9]+))?$")
      message(FATAL_ERROR "QV_MEDIA_ORIGINS: \"${origin}\" is not an exact origin (scheme://host[:port], wss or https; no path, no wildcard)")
    endif()
    set(scheme "${CMAKE_MATCH_1}")
    set(host "${CMAKE_MATCH_2}")
    set(port "${CMAKE_MATCH_7}")
    if(NOT port STREQUAL "" AND (port LESS 1 OR port GREATER 65535))
      message(FATAL_ERROR "QV_MEDIA_ORIGINS: \"${origin}\" has a port outside 1 to 65535")
    endif()
    string(TOLOWER "${host}" lower)
    if(scheme STREQUAL "ws" OR scheme STREQUAL "http")
      if(NOT (lower MATCHES "^127\\.[0-9]+\\.[0-9]+\\.[0-9]+$" OR lower STREQUAL "[::1]" OR lower STREQUAL "localhost"))
        message(FATAL_ERROR "QV_MEDIA_ORIGINS: \"${origin}\": ${scheme}:// only on a loopback host; use wss:// or https://")
      endif()
    endif()
    list(APPEND result "${origin}")
  endforeach()
  list(REMOVE_DUPLICATES result)
  string(REPLACE ";" " " result "${result}")
  set(${out_var} "${result}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  qv_media_origins(origins "${QV_MEDIA_ORIGINS}" "${QV_SERVER_URL}")
  message(STATUS "connect-src media origins: ${origins}")
endif()
