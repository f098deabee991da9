find_package(Boost 1.74 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
# The video frame index reads packets (libavformat); LED flashes decode frames (libavcodec).
pkg_check_modules(AVFORMAT REQUIRED IMPORTED_TARGET libavformat)
pkg_check_modules(AVCODEC REQUIRED IMPORTED_TARGET libavcodec)
pkg_check_modules(AVUTIL REQUIRED IMPORTED_TARGET libavutil)
find_package(date CONFIG REQUIRED)

# Linked into the library only; the installed headers need Boost alone.
set(STRM_PRIVATE_DEPENDENCIES PkgConfig::SNDFILE PkgConfig::XXHASH PkgConfig::AVFORMAT PkgConfig::AVCODEC
  PkgConfig::AVUTIL date::date)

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
