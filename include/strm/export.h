#pragma once

// Marks the classes and functions that the shared library exports; everything else is hidden.
#if defined(_WIN32)
#  if defined(STRM_BUILDING_LIBRARY)
#    define STRM_EXPORT __declspec(dllexport)
#  else
#    define STRM_EXPORT __declspec(dllimport)
#  endif
#else
#  define STRM_EXPORT __attribute__((visibility("default")))
#endif
