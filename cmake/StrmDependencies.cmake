find_package(Boost 1.74 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
find_package(date CONFIG REQUIRED)

# Linked into the library only; the installed headers need Boost alone.
set(STRM_PRIVATE_DEPENDENCIES PkgConfig::SNDFILE PkgConfig::XXHASH date::date)

if(STRM_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(STRM_BUILD_BENCHMARKS)
  find_package(benchmark REQUIRED)
endif()
if(STRM_BUILD_TOOLS)
  find_package(nlohmann_json 3 REQUIRED)
endif()
