# The native build: portable logic and its tests, on the build machine's own
# compiler, with AddressSanitizer and UndefinedBehaviorSanitizer.
set(ORVI_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${ORVI_SANITIZE})
add_link_options(${ORVI_SANITIZE})

set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/third_party/googletest EXCLUDE_FROM_ALL SYSTEM)

# Sources that use no Windows API.
add_library(orvi_portable STATIC ${PROJECT_SOURCE_DIR}/asio/dop_detector.cpp)
target_include_directories(orvi_portable PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(orvi_portable PRIVATE -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wno-sign-conversion)

# The media module under the name the Windows trees give it.
set(ORVI_MEDIA_SOURCES audio_data.cpp file_bytes.cpp wav.cpp dsf.cpp dff.cpp dop.cpp)
list(TRANSFORM ORVI_MEDIA_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/media/)
add_library(orvi_media STATIC ${ORVI_MEDIA_SOURCES})
target_include_directories(orvi_media PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(orvi_media PRIVATE -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wno-sign-conversion)

enable_testing()
include(GoogleTest)
add_executable(portable_tests ${PROJECT_SOURCE_DIR}/tests/asio/dop_detector_test.cpp)
target_link_libraries(portable_tests PRIVATE orvi_portable gtest_main)
gtest_discover_tests(portable_tests TEST_PREFIX "native." PROPERTIES TIMEOUT 60)

set(ORVI_MEDIA_TESTS wav_test.cpp dsf_test.cpp dff_test.cpp dop_test.cpp)
list(TRANSFORM ORVI_MEDIA_TESTS PREPEND ${PROJECT_SOURCE_DIR}/tests/media/)
add_executable(media_tests ${ORVI_MEDIA_TESTS})
target_link_libraries(media_tests PRIVATE orvi_media gtest_main)
gtest_discover_tests(media_tests TEST_PREFIX "native." PROPERTIES TIMEOUT 60)

# Test material and its verification.
add_library(orvi_material STATIC ${PROJECT_SOURCE_DIR}/tools/material/material.cpp)
target_link_libraries(orvi_material PUBLIC orvi_media)
target_compile_options(orvi_material PRIVATE -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wno-sign-conversion)
add_executable(material_tests ${PROJECT_SOURCE_DIR}/tests/tools/material_test.cpp)
target_link_libraries(material_tests PRIVATE orvi_material gtest_main)
gtest_discover_tests(material_tests TEST_PREFIX "native." PROPERTIES TIMEOUT 60)

# orviremote, the remote controller of the panel's remote-control service
# (docs/remote-control.md): a Linux program, so it is built here only. Its
# library compiles Boost.JSON itself (common/json.cpp), header-only as the
# Windows trees do.
set(ORVI_REMOTE_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wno-sign-conversion)
set(ORVI_REMOTE_SOURCES udp_socket.cpp remote_client.cpp listen.cpp soak.cpp bench.cpp)
list(TRANSFORM ORVI_REMOTE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/tools/remote/)
add_library(orvi_remote_client STATIC ${ORVI_REMOTE_SOURCES} ${PROJECT_SOURCE_DIR}/common/json.cpp)
target_include_directories(orvi_remote_client PUBLIC ${PROJECT_SOURCE_DIR})
target_compile_options(orvi_remote_client PRIVATE ${ORVI_REMOTE_WARNINGS})
add_executable(orviremote ${PROJECT_SOURCE_DIR}/tools/remote/main.cpp)
target_link_libraries(orviremote PRIVATE orvi_remote_client)
target_compile_options(orviremote PRIVATE ${ORVI_REMOTE_WARNINGS})

# Its tests run the program itself against a fake panel on loopback.
add_executable(remote_client_tests ${PROJECT_SOURCE_DIR}/tests/tools/remote_client_test.cpp
  ${PROJECT_SOURCE_DIR}/tests/tools/fake_remote_panel.cpp ${PROJECT_SOURCE_DIR}/tests/tools/program_run.cpp)
target_link_libraries(remote_client_tests PRIVATE orvi_remote_client gtest_main)
target_compile_options(remote_client_tests PRIVATE ${ORVI_REMOTE_WARNINGS})
target_compile_definitions(remote_client_tests PRIVATE "ORVIREMOTE_PATH=\"$<TARGET_FILE:orviremote>\"")
add_dependencies(remote_client_tests orviremote)
gtest_discover_tests(remote_client_tests TEST_PREFIX "native." PROPERTIES TIMEOUT 120)
