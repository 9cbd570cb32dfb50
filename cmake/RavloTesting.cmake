# Helpers for the test suites.
#
#   ravlo_add_test(NAME name KIND unit|integration|e2e [LOCK resource] SOURCES ... LIBS ...)
#   ravlo_register_gtest(target KIND kind [TIMEOUT seconds] [LOCK resource])
#
# Unit tests need no display. Integration and e2e tests run inside the private
# desktop that scripts/testenv.sh starts (Xvfb, openbox, D-Bus, PulseAudio).
include(GoogleTest)
if(NOT TARGET GTest::gtest)
  find_package(GTest REQUIRED)
endif()

# Registers the GoogleTest cases of an already built test program with ctest.
# Natively every case is its own ctest test. Under Wine (the Windows build)
# each process start costs seconds, and the first window of a process waits
# for Wine to bring up its desktop; so there the whole program is one ctest
# test that runs all of its cases in one process (a failure still names the
# case in the output). TIMEOUT is per case natively and per program under Wine.
function(ravlo_register_gtest target)
  cmake_parse_arguments(T "" "KIND;TIMEOUT;LOCK" "" ${ARGN})
  if(NOT T_KIND)
    set(T_KIND unit)
  endif()
  # Tests on the one private desktop would see each other's windows, monitors
  # and sound: they take turns.
  set(lock "")
  if(NOT T_KIND STREQUAL "unit")
    set(lock RESOURCE_LOCK desktop)
  endif()
  # Tests that share something else than the desktop (the registry, the trash).
  if(T_LOCK)
    set(lock RESOURCE_LOCK ${T_LOCK})
  endif()
  if(CMAKE_CROSSCOMPILING)
    if(NOT T_TIMEOUT)
      set(T_TIMEOUT 900)
    endif()
    add_test(NAME ${T_KIND}.${target} COMMAND ${target})
    set_tests_properties(${T_KIND}.${target} PROPERTIES LABELS ${T_KIND} TIMEOUT ${T_TIMEOUT} ${lock})
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Listing a program that links GTK and WebKit can take seconds on a busy
  # machine; the default 5 s bound then drops the whole program from the run.
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    TEST_PREFIX "${T_KIND}."
    PROPERTIES LABELS ${T_KIND} TIMEOUT ${T_TIMEOUT} ${lock})
endfunction()

function(ravlo_add_test)
  cmake_parse_arguments(T "" "NAME;KIND;TIMEOUT;LOCK" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  # Every test may build text from paths through the one helper pair.
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ravlo_common GTest::gtest GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  set(options)
  foreach(option IN ITEMS KIND TIMEOUT LOCK)
    if(T_${option})
      list(APPEND options ${option} ${T_${option}})
    endif()
  endforeach()
  ravlo_register_gtest(${T_NAME} ${options})
endfunction()
