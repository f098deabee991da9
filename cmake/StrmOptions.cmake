include(GNUInstallDirs)

option(STRM_BUILD_TESTS "Build the test suite (GoogleTest, run with ctest)" ON)
option(STRM_BUILD_EXAMPLES "Build the example host program" ON)
option(STRM_BUILD_TOOLS "Build the strm command-line host" ON)
option(STRM_BUILD_BENCHMARKS "Build the Google Benchmark programs under bench/" OFF)
option(STRM_BUILD_FUZZERS "Build the libFuzzer targets (clang only); replay mains are built with the tests" OFF)
option(STRM_WARNINGS_AS_ERRORS "Treat compiler warnings as errors" OFF)
option(STRM_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()

set(CMAKE_CXX_STANDARD 17)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
