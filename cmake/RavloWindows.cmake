# What the Windows build takes from the host: header-only libraries from
# Debian's /usr/include (fmt, nlohmann-json, libobs's headers and the SIMDe
# they include), put on the include path one by one so no Linux system header
# leaks in, fmt's compiled part built here once, and GoogleTest from its
# Debian sources.

enable_language(RC)

set(RAVLO_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${RAVLO_HOST_HEADERS})
foreach(dir IN ITEMS fmt nlohmann simde obs)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing: install the packages of scripts/packages.txt")
  endif()
  if(NOT EXISTS ${RAVLO_HOST_HEADERS}/${dir})
    file(CREATE_LINK /usr/include/${dir} ${RAVLO_HOST_HEADERS}/${dir} SYMBOLIC)
  endif()
endforeach()

add_library(ravlo_host_headers INTERFACE)
target_include_directories(ravlo_host_headers SYSTEM INTERFACE ${RAVLO_HOST_HEADERS})

add_library(ravlo_fmt STATIC ${CMAKE_CURRENT_LIST_DIR}/windows/fmt_library.cc)
target_link_libraries(ravlo_fmt PUBLIC ravlo_host_headers)
add_library(fmt::fmt ALIAS ravlo_fmt)

add_library(ravlo_json INTERFACE)
target_link_libraries(ravlo_json INTERFACE ravlo_host_headers)
add_library(nlohmann_json::nlohmann_json ALIAS ravlo_json)

if(RAVLO_BUILD_TESTS)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()

# Only what builds for Windows and what its tests need.
set(RAVLO_WINDOWS_MODULES common platform framework manifest manifest/windows
  src/recorder/obs src/recorder/capture src/recorder/output
  src/config src/recorder/engine src/main)
set(RAVLO_WINDOWS_TESTS tests/unit/common tests/unit/log tests/unit/manifest tests/unit/manifest_pages tests/unit/platform
  tests/win32 tests/win32/framework tests/win32/program
  tests/unit/recorder_obs tests/unit/capture tests/unit/recorder_output tests/unit/zip
  tests/unit/config tests/unit/engine tests/unit/shell tests/unit/commands)
