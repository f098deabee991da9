# The Python package strm: its native module _strm (pybind11, on the public API and the shared
# library) beside the package's Python files, gathered under python/strm in the build tree (usable with
# PYTHONPATH) and installed to lib/python3/dist-packages, where Debian's python3 finds it.
if(NOT STRM_BUILD_PYTHON)
  return()
endif()
# A sanitized library needs its runtime loaded first, which a plain interpreter does not do.
if(STRM_SANITIZE OR STRM_SANITIZE_THREAD)
  message(STATUS "strm: the Python package is not built under the sanitizers")
  return()
endif()
# Debian's interpreter, whose dist-packages the package is installed to, rather than one first on PATH.
if(NOT DEFINED PYTHON_EXECUTABLE AND EXISTS /usr/bin/python3)
  set(PYTHON_EXECUTABLE /usr/bin/python3)
endif()
find_package(pybind11 CONFIG QUIET)
if(NOT pybind11_FOUND)
  message(STATUS "strm: pybind11 not found, the Python package is not built")
  return()
endif()

set(STRM_PYTHON_DIR "${CMAKE_BINARY_DIR}/python/strm")
set(STRM_PYTHON_INSTALL_DIR "lib/python3/dist-packages/strm")
set(STRM_PYTHON_SOURCE "${CMAKE_CURRENT_SOURCE_DIR}/bindings/python")

pybind11_add_module(strm_python MODULE NO_EXTRAS
  "${STRM_PYTHON_SOURCE}/src/Channel.cpp"
  "${STRM_PYTHON_SOURCE}/src/Module.cpp")
target_link_libraries(strm_python PRIVATE strm)
strm_set_warnings(strm_python)
set_target_properties(strm_python PROPERTIES
  OUTPUT_NAME _strm
  LIBRARY_OUTPUT_DIRECTORY "${STRM_PYTHON_DIR}"
  INSTALL_RPATH "$ORIGIN/../../../../${CMAKE_INSTALL_LIBDIR}")

file(GLOB STRM_PYTHON_FILES CONFIGURE_DEPENDS "${STRM_PYTHON_SOURCE}/strm/*.py" "${STRM_PYTHON_SOURCE}/strm/*.pyi"
     "${STRM_PYTHON_SOURCE}/strm/py.typed")
foreach(file IN LISTS STRM_PYTHON_FILES)
  get_filename_component(name "${file}" NAME)
  configure_file("${file}" "${STRM_PYTHON_DIR}/${name}" COPYONLY)
endforeach()

install(TARGETS strm_python LIBRARY DESTINATION "${STRM_PYTHON_INSTALL_DIR}")
install(FILES ${STRM_PYTHON_FILES} DESTINATION "${STRM_PYTHON_INSTALL_DIR}")

if(STRM_BUILD_TESTS)
  set(strm_python_test_environment
    "PYTHONPATH=${CMAKE_BINARY_DIR}/python"
    "STRM_PEAK_CACHE_DIR=${CMAKE_BINARY_DIR}/python-tests-cache"
    "PYTHONDONTWRITEBYTECODE=1"
    "STRM_BUILD_DIR=${CMAKE_BINARY_DIR}")
  if(TARGET strm_cli)
    list(APPEND strm_python_test_environment "STRM_EXECUTABLE=$<TARGET_FILE:strm_cli>")
  endif()
  add_test(NAME python COMMAND /usr/bin/python3 -m pytest "${STRM_PYTHON_SOURCE}/tests" -q -p no:cacheprovider
           WORKING_DIRECTORY "${CMAKE_BINARY_DIR}")
  set_tests_properties(python PROPERTIES ENVIRONMENT "${strm_python_test_environment}")
endif()
