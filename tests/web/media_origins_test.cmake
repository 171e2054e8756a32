# The rules of QV_MEDIA_ORIGINS, through cmake/media_origins.cmake in script mode: good settings
# give exactly their origins (or the server host's by default), a bad one stops with an error.
set(checker "${CMAKE_CURRENT_LIST_DIR}/../../cmake/media_origins.cmake")
set(failures 0)

function(expect_origins setting server expected)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DQV_MEDIA_ORIGINS=${setting}" "-DQV_SERVER_URL=${server}" -P "${checker}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "connect-src media origins: ([^\n]*)\n")
    message(SEND_ERROR "\"${setting}\": refused (${rc}): ${err}")
  elseif(NOT CMAKE_MATCH_1 STREQUAL expected)
    message(SEND_ERROR "\"${setting}\": got \"${CMAKE_MATCH_1}\", expected \"${expected}\"")
  endif()
endfunction()

function(expect_refused setting server reason)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DQV_MEDIA_ORIGINS=${setting}" "-DQV_SERVER_URL=${server}" -P "${checker}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " err "${err}")
  string(REGEX REPLACE " +" " " err "${err}")
  if(rc EQUAL 0)
    message(SEND_ERROR "\"${setting}\": accepted, expected a refusal (${reason})")
  elseif(NOT err MATCHES "${reason}")
    message(SEND_ERROR "\"${setting}\": refused with \"${err}\", expected \"${reason}\"")
  endif()
endfunction()

set(api "https://api.quorvelle.app")
expect_origins("wss://media.example.org https://media.example.org:8443" "${api}"
               "wss://media.example.org https://media.example.org:8443")
expect_origins("wss://media.example.org;https://rtc.example.org" "${api}" "wss://media.example.org https://rtc.example.org")
expect_origins("" "${api}" "wss://api.quorvelle.app https://api.quorvelle.app")
expect_origins("" "http://127.0.0.1:18640" "wss://127.0.0.1 https://127.0.0.1")
expect_origins("ws://127.0.0.1:7880 http://[::1]:7881 ws://localhost:7880" "${api}"
               "ws://127.0.0.1:7880 http://[::1]:7881 ws://localhost:7880")

expect_refused("ws://media.example.org" "${api}" "only on a loopback host")
expect_refused("http://10.0.0.2:7880" "${api}" "only on a loopback host")
expect_refused("wss://*.example.org" "${api}" "not an exact origin")
expect_refused("https://media.example.org/rtc" "${api}" "not an exact origin")
expect_refused("https://media.example.org/" "${api}" "not an exact origin")
expect_refused("https://user@media.example.org" "${api}" "not an exact origin")
expect_refused("wss://media.example.org?x=1" "${api}" "not an exact origin")
expect_refused("ftp://media.example.org" "${api}" "not an exact origin")
expect_refused("media.example.org" "${api}" "not an exact origin")
expect_refused("wss://media.example.org:0" "${api}" "port outside")
expect_refused("wss://media.example.org:70000" "${api}" "port outside")
expect_refused("wss://good.example.org https://-bad.example.org" "${api}" "not an exact origin")
