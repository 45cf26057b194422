# The Windows programs, nptest.exe and nptest-agent.exe, cross-built with
# MinGW-w64 (platform/win32/Toolchain.cmake) in a build directory of their
# own, win64/ under this one, and the zip that ships them with the README
# and docs/windows.md: nptest-VERSION-win64.zip, made by `make package` (target
# nptest_win64_zip). Not part of `all`: target nptest_win64 builds them
# (`make windows`), and so does the test that runs them under Wine.
# An instrumented build (make sanitize, make fuzz) leaves them out, and
# their test: they would be the same programs as the plain build's.
if(NPTEST_SANITIZE OR NPTEST_FUZZ)
  return()
endif()
find_program(NPTEST_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT NPTEST_MINGW_CXX)
  message(STATUS "MinGW-w64 not found: no Windows programs (scripts/deps --package installs it)")
  return()
endif()

set(NPTEST_WIN64_DIR ${PROJECT_BINARY_DIR}/win64)
include(ExternalProject)
ExternalProject_Add(nptest_win64
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${NPTEST_WIN64_DIR}
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/platform/win32/Toolchain.cmake
             -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  EXCLUDE_FROM_ALL ON
  BUILD_BYPRODUCTS ${NPTEST_WIN64_DIR}/nptest.exe ${NPTEST_WIN64_DIR}/nptest-agent.exe)

set(nptest_zip_name nptest-${PROJECT_VERSION}-win64)
set(nptest_zip_stage ${PROJECT_BINARY_DIR}/zip-stage)
add_custom_target(nptest_win64_zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${nptest_zip_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${nptest_zip_stage}/${nptest_zip_name}
  COMMAND ${CMAKE_COMMAND} -E copy ${NPTEST_WIN64_DIR}/nptest.exe ${NPTEST_WIN64_DIR}/nptest-agent.exe
          ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/windows.md ${nptest_zip_stage}/${nptest_zip_name}
  COMMAND ${CMAKE_COMMAND} -E chdir ${nptest_zip_stage}
          ${CMAKE_COMMAND} -E tar cf ${PROJECT_BINARY_DIR}/${nptest_zip_name}.zip --format=zip ${nptest_zip_name}
  DEPENDS nptest_win64
  COMMENT "Writing ${nptest_zip_name}.zip"
  VERBATIM)
