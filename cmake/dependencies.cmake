# Every outside library the project builds against, found once. Each becomes an imported target
# named after it (qv::sodium, qv::icu, ...) so that targets say what they use.
find_package(PkgConfig REQUIRED)

pkg_check_modules(QV_SODIUM REQUIRED IMPORTED_TARGET libsodium)
add_library(qv::sodium ALIAS PkgConfig::QV_SODIUM)

find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)

pkg_check_modules(QV_ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
add_library(qv::icu ALIAS PkgConfig::QV_ICU)

find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS url)
find_package(CURL REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(QV_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
add_library(qv::brotli ALIAS PkgConfig::QV_BROTLI)

if(NOT QV_FUZZ)
  pkg_check_modules(QV_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
  add_library(qv::secret ALIAS PkgConfig::QV_SECRET)
  pkg_check_modules(QV_WEBVIEW REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_library(qv::webview ALIAS PkgConfig::QV_WEBVIEW)
  # The QR code of the second factor's set-up.
  pkg_check_modules(QV_QRCODEGEN REQUIRED IMPORTED_TARGET qrcodegencpp)
  add_library(qv::qrcodegen ALIAS PkgConfig::QV_QRCODEGEN)
endif()

if(QV_BUILD_TESTS AND NOT QV_FUZZ)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QV_BUILD_BENCH AND NOT QV_FUZZ)
  find_package(benchmark REQUIRED)
endif()

# The fast JSON reader (libs/json).
find_package(simdjson 3 REQUIRED CONFIG)
