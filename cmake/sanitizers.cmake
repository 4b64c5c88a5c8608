# Sanitizer and fuzzing builds: every target of the tree, the library and its tests alike, is
# instrumented, so that a fault is reported where it happens, not where it is noticed.
if(TARVEL_FUZZ)
  set(TARVEL_SANITIZE ON)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TARVEL_FUZZ needs clang (libFuzzer): configure with -DCMAKE_C_COMPILER=clang "
                        "-DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Coverage for the fuzzer in all code but the test programs' own; only the fuzz targets link
  # libFuzzer itself.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
if(TARVEL_SANITIZE)
  if(WIN32)
    message(FATAL_ERROR "TARVEL_SANITIZE is for the native Linux build")
  endif()
  # Any report ends the process with an error, so no test can pass over one.
  set(TARVEL_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${TARVEL_SANITIZER_FLAGS})
  add_link_options(${TARVEL_SANITIZER_FLAGS})
endif()
