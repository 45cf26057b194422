# The Windows backends, built with MinGW-w64 (Toolchain.cmake beside this
# file). Everything is linked statically: the .exe needs no DLL beside it.
#
# nlohmann-json is header-only and comes from the build machine's Debian
# package; its headers are copied into the build tree, since putting the
# whole of /usr/include before MinGW's own headers would take glibc's.
find_path(NPTEST_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
file(COPY ${NPTEST_JSON_INCLUDE}/nlohmann DESTINATION ${PROJECT_BINARY_DIR}/json-include)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${PROJECT_BINARY_DIR}/json-include)

add_link_options(-static -static-libgcc -static-libstdc++ $<$<CONFIG:Release>:-s>)
# Windows 8 and later: GetSystemTimePreciseAsFileTime.
add_compile_definitions(_WIN32_WINNT=0x0602 WIN32_LEAN_AND_MEAN UNICODE _UNICODE)

# Files, locks, clock, termination events, the cell grid and the key queue,
# shared by both Windows backends.
add_library(nptest_win32 STATIC
  platform/posix/Arguments.cpp
  platform/posix/StallWatch.cpp
  platform/screen/CellGrid.cpp
  platform/screen/Cp437.cpp
  platform/win32/Files.cpp
  platform/win32/Host.cpp
  platform/win32/KeyQueue.cpp
  platform/win32/Mounts.cpp
  platform/win32/WinClock.cpp
  platform/win32/WinErrors.cpp
  platform/win32/WinSignals.cpp
  platform/win32/WinStreams.cpp
  platform/win32/WinText.cpp)
nptest_target_defaults(nptest_win32)
target_link_libraries(nptest_win32 PUBLIC mpr)

add_library(nptest_win32_console OBJECT platform/win32/Console.cpp)
nptest_target_defaults(nptest_win32_console)
target_link_libraries(nptest_win32_console PUBLIC nptest_win32)

add_library(nptest_win32_headless OBJECT platform/win32/Headless.cpp)
nptest_target_defaults(nptest_win32_headless)
target_link_libraries(nptest_win32_headless PUBLIC nptest_win32)

set(nptest_platform nptest_win32)
set(nptest_station_backend nptest_win32_console)
set(nptest_headless_backend nptest_win32_headless)
