# The web interface's build inside the CMake build.
#
# qv_web_build(<dir-var> <stamp-var>)
#   Runs `npm run build` of web/ into <build>/web/dist whenever a source, the configuration or the
#   lock file of web/ changes; sets <dir-var> to that folder and <stamp-var> to the stamp file the
#   step touches when it has finished (what the embedding depends on). Needs web/node_modules
#   (scripts/install-deps runs `npm ci`); the build itself reaches no network.
function(qv_web_build dir_var stamp_var)
  set(web "${PROJECT_SOURCE_DIR}/web")
  set(dist "${CMAKE_BINARY_DIR}/web/dist")
  set(stamp "${CMAKE_BINARY_DIR}/web/dist.stamp")
  find_program(QV_NPM npm REQUIRED)
  if(NOT EXISTS "${web}/node_modules/.package-lock.json")
    message(FATAL_ERROR "web/node_modules is missing: run scripts/install-deps (npm ci in web/) first")
  endif()
  # The interface carries the program's version: one number for both.
  file(READ "${web}/package.json" package)
  string(JSON web_version GET "${package}" version)
  if(NOT web_version STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "web/package.json has version ${web_version}, the program ${PROJECT_VERSION}: make them equal")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${web}/package.json")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${web}/src/*" "${web}/public/*")
  list(FILTER sources EXCLUDE REGEX "\\.test\\.tsx?$")
  set(config "${web}/index.html" "${web}/package.json" "${web}/package-lock.json" "${web}/vite.config.ts"
             "${web}/tsconfig.json" "${web}/node_modules/.package-lock.json")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND "${QV_NPM}" run --silent build -- --outDir "${dist}" --emptyOutDir --logLevel warn
    COMMAND "${CMAKE_COMMAND}" -E touch "${stamp}"
    WORKING_DIRECTORY "${web}"
    DEPENDS ${sources} ${config}
    COMMENT "Building the web interface (web/) into ${dist}"
    VERBATIM)
  add_custom_target(quorvelle_web DEPENDS "${stamp}")
  set_property(GLOBAL PROPERTY QV_WEB_DIST_DIR "${dist}")
  set(${dir_var} "${dist}" PARENT_SCOPE)
  set(${stamp_var} "${stamp}" PARENT_SCOPE)
endfunction()
