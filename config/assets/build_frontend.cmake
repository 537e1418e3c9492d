# Run by the build (cmake -P): installs the front end's packages when the lockfile changed,
# builds the front end into DIST_DIR, compresses every output file with Brotli and writes the
# asset table source OUTPUT.
#
# Inputs: NPM, BROTLI, TABLE_GEN, FRONTEND_DIR, DIST_DIR, COMPRESSED_DIR, OUTPUT.
cmake_minimum_required(VERSION 3.25)

foreach(var NPM BROTLI TABLE_GEN FRONTEND_DIR DIST_DIR COMPRESSED_DIR OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build_frontend.cmake: ${var} is not set")
  endif()
endforeach()

# Build trees configured side by side share frontend/node_modules: one of them at a time may
# install into it or build from it.
file(LOCK "${FRONTEND_DIR}/.build.lock" GUARD PROCESS TIMEOUT 1200 RESULT_VARIABLE lock_error)
if(lock_error)
  message(FATAL_ERROR "cannot lock ${FRONTEND_DIR}/.build.lock: ${lock_error}")
endif()

file(SHA256 "${FRONTEND_DIR}/package-lock.json" lock_hash)
set(stamp "${FRONTEND_DIR}/node_modules/.installed-lockfile-sha256")
set(installed_hash "")
if(EXISTS "${stamp}")
  file(READ "${stamp}" installed_hash)
endif()
if(NOT installed_hash STREQUAL lock_hash)
  message(STATUS "Installing the front end's packages (npm ci)")
  execute_process(
    COMMAND "${NPM}" ci --no-audit --no-fund
    WORKING_DIRECTORY "${FRONTEND_DIR}"
    RESULT_VARIABLE npm_result)
  if(NOT npm_result EQUAL 0)
    message(FATAL_ERROR "npm ci failed (${npm_result})")
  endif()
  # npm ci recreates node_modules, so the stamp never outlives the packages it describes.
  file(WRITE "${stamp}" "${lock_hash}")
endif()

execute_process(
  COMMAND "${NPM}" --silent run build -- --outDir "${DIST_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${FRONTEND_DIR}"
  RESULT_VARIABLE build_result)
if(NOT build_result EQUAL 0)
  message(FATAL_ERROR "the front-end build failed (${build_result})")
endif()

file(GLOB_RECURSE built_files LIST_DIRECTORIES false RELATIVE "${DIST_DIR}" "${DIST_DIR}/*")
list(SORT built_files)
if(NOT "index.html" IN_LIST built_files)
  message(FATAL_ERROR "the front-end build wrote no index.html into ${DIST_DIR}")
endif()

file(REMOVE_RECURSE "${COMPRESSED_DIR}")
set(entries "")
foreach(relative IN LISTS built_files)
  set(compressed "${COMPRESSED_DIR}/${relative}.br")
  get_filename_component(compressed_dir "${compressed}" DIRECTORY)
  file(MAKE_DIRECTORY "${compressed_dir}")
  execute_process(
    COMMAND "${BROTLI}" --force --quality=11 "--output=${compressed}" "${DIST_DIR}/${relative}"
    RESULT_VARIABLE brotli_result)
  if(NOT brotli_result EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${relative} (${brotli_result})")
  endif()
  list(APPEND entries "/${relative}=${compressed}")
endforeach()

execute_process(
  COMMAND "${TABLE_GEN}" files "${OUTPUT}" ${entries}
  RESULT_VARIABLE gen_result)
if(NOT gen_result EQUAL 0)
  message(FATAL_ERROR "writing the asset table failed (${gen_result})")
endif()
