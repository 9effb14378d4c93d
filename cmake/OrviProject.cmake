# Settings shared by every target of the project, in every build.

add_compile_definitions("ORVI_PRODUCT=\"${ORVI_PRODUCT}\"")

if(WIN32)
  # Windows 7 API level, Unicode off: the code calls the ...A functions by name.
  add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
  if(ORVI_LAB)
    add_compile_definitions(ORVI_LAB=1)
  endif()

  # Programs and the driver DLL carry their runtime, so Wine needs no mingw DLLs.
  add_link_options(-static -static-libgcc -static-libstdc++)
endif()

# Our own code builds warning-free; third-party code is compiled without these.
set(ORVI_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wno-sign-conversion
  -Wno-missing-field-initializers)

# orvi_expose(target scope folder [HEADERS h...]): lets `target` (and, with
# PUBLIC or INTERFACE, whoever links it) include "<folder>/file.h": the folder,
# or only the headers named, reached through links under <build>/include. No
# directory holding every module is on any include path, so including the
# header of a module one does not link fails to compile.
function(orvi_expose target scope folder)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  if(ARG_HEADERS)
    set(root ${CMAKE_BINARY_DIR}/include/${target})
    file(MAKE_DIRECTORY ${root}/${folder})
    foreach(header IN LISTS ARG_HEADERS)
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder}/${header} ${root}/${folder}/${header} SYMBOLIC)
    endforeach()
  else()
    string(REPLACE "/" "_" key "${folder}")
    set(root ${CMAKE_BINARY_DIR}/include/${key})
    get_filename_component(parent ${root}/${folder} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()

# orvi_target_defaults(target [FOLDER folder] [HEADERS h...]): our warnings,
# and the target's own folder (by default the one its CMakeLists.txt is in),
# seen by whoever links it when the target is a library.
function(orvi_target_defaults target)
  cmake_parse_arguments(ARG "" "FOLDER" "HEADERS" ${ARGN})
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX,C>:${ORVI_WARNINGS}>)
  if(NOT ARG_FOLDER)
    file(RELATIVE_PATH ARG_FOLDER ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    set(scope PUBLIC)
  else()
    set(scope PRIVATE)
  endif()
  if(ARG_HEADERS)
    orvi_expose(${target} ${scope} ${ARG_FOLDER} HEADERS ${ARG_HEADERS})
  else()
    orvi_expose(${target} ${scope} ${ARG_FOLDER})
  endif()
endfunction()

# orvi_library(name SOURCES ... [FOLDER folder] [HEADERS h...] [PUBLIC deps...]
# [PRIVATE deps...]): one static library per module. A dependency is PUBLIC
# only when a header of the module includes it.
function(orvi_library name)
  cmake_parse_arguments(ARG "" "FOLDER" "SOURCES;HEADERS;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  set(where)
  if(ARG_FOLDER)
    list(APPEND where FOLDER ${ARG_FOLDER})
  endif()
  if(ARG_HEADERS)
    list(APPEND where HEADERS ${ARG_HEADERS})
  endif()
  orvi_target_defaults(${name} ${where})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()

# orvi_headers(name folder header...): an interface that is only headers, for
# peers that share it without linking the module that implements it.
function(orvi_headers name folder)
  add_library(${name} INTERFACE)
  orvi_expose(${name} INTERFACE ${folder} HEADERS ${ARGN})
endfunction()

# Converts a build-machine path to the path a Wine process sees (drive Z:).
function(orvi_wine_path out path)
  string(REPLACE "/" "\\\\" win "${path}")
  set(${out} "Z:${win}" PARENT_SCOPE)
endfunction()

# The Wine path of `file` in the release tree (ORVI_RELEASE_TREE), or empty
# when there is none.
function(orvi_release_path out file)
  set(path "")
  if(ORVI_RELEASE_TREE)
    orvi_wine_path(path "${ORVI_RELEASE_TREE}/${file}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()
