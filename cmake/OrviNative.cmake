# The native build: the modules without Windows dependencies and their tests,
# on the build machine's own compiler, with AddressSanitizer and
# UndefinedBehaviorSanitizer. Each module's CMakeLists.txt builds its portable
# part here and returns before the rest (`if(ORVI_NATIVE)`).
set(ORVI_NATIVE ON)
set(ORVI_SANITIZE -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
add_compile_options(${ORVI_SANITIZE})
add_link_options(${ORVI_SANITIZE})

# Programs at the top of the tree, where scripts and docs find them
# (build/native/orviremote, build/native/wake_latency).
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
