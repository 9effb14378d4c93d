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

# The remote-control protocol behind its panel interface, with Boost.JSON
# compiled once beside it (the system's Boost headers).
add_library(orvi_json STATIC ${PROJECT_SOURCE_DIR}/common/json.cpp)
add_library(orvi_remote_protocol STATIC ${PROJECT_SOURCE_DIR}/panel/remote/protocol.cpp)
target_include_directories(orvi_remote_protocol PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(orvi_remote_protocol PUBLIC orvi_json)
target_compile_options(orvi_remote_protocol PRIVATE -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wno-sign-conversion)
add_executable(remote_protocol_tests ${PROJECT_SOURCE_DIR}/tests/panel/remote_protocol_test.cpp)
target_link_libraries(remote_protocol_tests PRIVATE orvi_remote_protocol gtest_main)
gtest_discover_tests(remote_protocol_tests TEST_PREFIX "native." PROPERTIES TIMEOUT 60)

# Its libFuzzer target compiles the protocol and the JSON reader again with
# the fuzzer's coverage instrumentation, so that mutations are guided through
# both. CTest runs a short smoke over the seed datagrams; the inputs it finds
# stay in memory (no corpus directory is written).
add_executable(remote_protocol_fuzz
  ${PROJECT_SOURCE_DIR}/tests/panel/remote_protocol_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/panel/remote/protocol.cpp
  ${PROJECT_SOURCE_DIR}/common/json.cpp)
target_include_directories(remote_protocol_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(remote_protocol_fuzz PRIVATE -fsanitize=fuzzer
  -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wno-sign-conversion)
target_link_options(remote_protocol_fuzz PRIVATE -fsanitize=fuzzer)
file(GLOB ORVI_REMOTE_SEEDS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/panel/remote_seeds/*)
list(JOIN ORVI_REMOTE_SEEDS "," seed_inputs)
add_test(NAME native.RemoteProtocolFuzz.Smoke
  COMMAND remote_protocol_fuzz -runs=20000 -seed=1 -max_len=1100 -seed_inputs=${seed_inputs})
set_tests_properties(native.RemoteProtocolFuzz.Smoke PROPERTIES TIMEOUT 120)

# orviremote, the remote controller of the panel's remote-control service
# (docs/remote-control.md): a Linux program, so it is built here only.
set(ORVI_REMOTE_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wshadow -Wconversion -Wno-sign-conversion)
set(ORVI_REMOTE_SOURCES udp_socket.cpp remote_client.cpp listen.cpp soak.cpp bench.cpp)
list(TRANSFORM ORVI_REMOTE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/tools/remote/)
add_library(orvi_remote_client STATIC ${ORVI_REMOTE_SOURCES})
target_include_directories(orvi_remote_client PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(orvi_remote_client PUBLIC orvi_json)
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

# The native controller against the real lab panel under Wine (both lab trees
# built, and the Wine session and private network of scripts/test). It starts
# the panel that the panel program tests start too: one at a time.
add_test(NAME native.RemoteControl.SoakOfTheRunningPanel
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/panel/remote_soak_test.sh 5000)
set_tests_properties(native.RemoteControl.SoakOfTheRunningPanel PROPERTIES TIMEOUT 600 RESOURCE_LOCK panel-q71)

# The machine's own floor under the streaming benchmark: how late a plain
# Linux thread wakes from 1 ms sleeps (docs/benchmarks.md, scripts/bench).
add_executable(wake_latency ${PROJECT_SOURCE_DIR}/bench/wake_latency.cpp)
target_compile_options(wake_latency PRIVATE ${ORVI_REMOTE_WARNINGS})
add_test(NAME native.WakeLatency.Smoke COMMAND wake_latency --seconds 0.2 --json)
set_tests_properties(native.WakeLatency.Smoke PROPERTIES TIMEOUT 30 PASS_REGULAR_EXPRESSION "\"wakes\":[1-9]")
