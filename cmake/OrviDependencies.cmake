# Third-party code: Boost and CLI11 (header-only) and GoogleTest, all from Debian.

# orvi_header_library(target root): a header-only library whose headers are
# the folder `root`. The cross compiler must see those headers and nothing else
# from /usr/include, so they are reached through a directory that holds a
# single link to that folder.
function(orvi_header_library target root)
  get_filename_component(folder ${root} NAME)
  set(dir ${CMAKE_BINARY_DIR}/third_party/${folder}-include)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${root} ${dir}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${dir})
endfunction()

# Boost.JSON is used header-only.
set(ORVI_BOOST_ROOT /usr/include/boost CACHE PATH "Boost headers (the 'boost' folder)")
if(NOT EXISTS ${ORVI_BOOST_ROOT}/json/src.hpp)
  message(FATAL_ERROR "Boost.JSON headers not found under ${ORVI_BOOST_ROOT}")
endif()
orvi_header_library(orvi_boost ${ORVI_BOOST_ROOT})
target_compile_definitions(orvi_boost INTERFACE BOOST_ALL_NO_LIB BOOST_JSON_NO_LIB BOOST_CONTAINER_NO_LIB)

# CLI11 reads the tools' command lines.
set(ORVI_CLI11_ROOT /usr/include/CLI CACHE PATH "CLI11 headers (the 'CLI' folder)")
if(NOT EXISTS ${ORVI_CLI11_ROOT}/CLI.hpp)
  message(FATAL_ERROR "CLI11 headers not found under ${ORVI_CLI11_ROOT}")
endif()
orvi_header_library(orvi_cli11 ${ORVI_CLI11_ROOT})

if(ORVI_LAB OR ORVI_NATIVE)
  set(ORVI_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  if(WIN32)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  else()
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${ORVI_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
