# Helpers for the test suites.
#
#   ravlo_add_test(NAME name KIND unit|integration|e2e [LOCK resource] SOURCES ... LIBS ...)
#
# Unit tests need no display. Integration and e2e tests run inside the private
# desktop that scripts/testenv.sh starts (Xvfb, openbox, D-Bus, PulseAudio).
include(GoogleTest)
if(NOT TARGET GTest::gtest)
  find_package(GTest REQUIRED)
endif()

function(ravlo_add_test)
  cmake_parse_arguments(T "" "NAME;KIND;TIMEOUT;LOCK" "SOURCES;LIBS" ${ARGN})
  if(NOT T_KIND)
    set(T_KIND unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  # Every test may build text from paths through the one helper pair.
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ravlo_common GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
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
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${T_KIND}."
    PROPERTIES LABELS ${T_KIND} TIMEOUT ${T_TIMEOUT} ${lock})
endfunction()
