# Compiler flags of the fuzzing configuration, applied to every target of the build so that the
# libraries the targets exercise carry libFuzzer's coverage instrumentation and the sanitizers.
# Only clang ships libFuzzer; the fuzz configuration therefore needs its own build directory.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "HALVO_FUZZ needs clang (e.g. CC=clang-14 CXX=clang++-14)")
endif()
# clang 14's function-type check cannot emit its prologue data for split coroutines ("Cannot
# represent a difference across sections"); the server's coroutines need it off. g++'s sanitizer
# build has no such check either.
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                    -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g -O1)
add_link_options(-fsanitize=address,undefined -fno-sanitize=function)
