# vxr_add_test_binary(<name> SOURCES ... [LIBS ...])
# One GoogleTest binary registered with CTest, each test discovered as its own CTest case. Every
# binary links the shared test support (tests/support).
function(vxr_add_test_binary name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} vxr_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${T_INCLUDES})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "VXR_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
