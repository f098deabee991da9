# The fuzz targets, shared by the libFuzzer build (fuzz/CMakeLists.txt) and the replay tests
# (tests/faults), which run every saved input of fuzz/corpus/<target>/ without libFuzzer.
#   signal    EDF/EDF+/BDF/BDF+ and CSV bytes through the signal reader's byte-source entry
#   csv       the same entry, every input made to reach the CSV parser
#   peak      peak-file bytes: parse, serialise back, query the pyramid
#   signal-index  signal-index heads and blocks against a shape: decode, encode back
#   audio     audio-file bytes through the audio proxy (libsndfile and the direct PCM reader)
#   frames    video bytes through the frame index (libavformat), and frame-index cache payloads
#   manifest  the command-line host's manifest text
#   recording a manifest and small files through the command-line host's info, stats and render
set(STRM_FUZZ_DIR "${CMAKE_CURRENT_LIST_DIR}")

# Source, libraries and compile definitions of one target; no source when it cannot be built here.
function(strm_fuzz_target_parts name out_sources out_libs out_definitions)
  set(libs strm_objects)
  set(definitions "")
  if(name STREQUAL "csv")
    set(definitions STRM_FUZZ_CSV_ONLY)
  endif()
  if(name STREQUAL "signal" OR name STREQUAL "csv")
    set(source FuzzSignal.cpp)
  elseif(name STREQUAL "signal-index")
    set(source FuzzSignalIndex.cpp)
  elseif(name STREQUAL "peak")
    set(source FuzzPeakFile.cpp)
  elseif(name STREQUAL "audio")
    set(source FuzzAudio.cpp)
  elseif(name STREQUAL "frames")
    set(source FuzzFrameIndex.cpp)
  elseif(name STREQUAL "manifest" OR name STREQUAL "recording")
    if(name STREQUAL "manifest")
      set(source FuzzManifest.cpp)
    else()
      set(source FuzzRecording.cpp)
    endif()
    if(NOT TARGET strm_cli_objects)
      set(source "")
    endif()
    set(libs strm_cli_objects)
  endif()
  set(${out_sources} "${source}" PARENT_SCOPE)
  set(${out_libs} "${libs}" PARENT_SCOPE)
  set(${out_definitions} "${definitions}" PARENT_SCOPE)
endfunction()

set(STRM_FUZZ_TARGETS signal csv signal-index peak audio frames manifest recording)

# One replay program per target and one test per saved input.
function(strm_add_fuzz_replays)
  foreach(name IN LISTS STRM_FUZZ_TARGETS)
    strm_fuzz_target_parts(${name} source libs definitions)
    if(NOT source OR TARGET strm_replay_${name})
      continue()
    endif()
    add_executable(strm_replay_${name} "${STRM_FUZZ_DIR}/${source}" "${STRM_FUZZ_DIR}/ReplayMain.cpp")
    target_link_libraries(strm_replay_${name} PRIVATE ${libs})
    target_include_directories(strm_replay_${name} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_compile_definitions(strm_replay_${name} PRIVATE ${definitions})
    strm_set_warnings(strm_replay_${name})
    file(GLOB inputs CONFIGURE_DEPENDS "${STRM_FUZZ_DIR}/corpus/${name}/*")
    foreach(input IN LISTS inputs)
      get_filename_component(file "${input}" NAME)
      add_test(NAME fuzz.replay.${name}.${file} COMMAND strm_replay_${name} "${input}")
      set_tests_properties(fuzz.replay.${name}.${file} PROPERTIES TIMEOUT 120 LABELS fuzz
        ENVIRONMENT "LSAN_OPTIONS=suppressions=${STRM_FUZZ_DIR}/lsan.supp")
    endforeach()
  endforeach()
endfunction()
