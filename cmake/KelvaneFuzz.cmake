# The fuzzing build (KELVANE_FUZZ): clang's libFuzzer. Every object gets the fuzzer's coverage instrumentation, so that
# the targets see into the libraries they call; the sanitizers come from KELVANE_SANITIZE as in any other build.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KELVANE_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
add_compile_options(-fsanitize=fuzzer-no-link)
