# Fuzzing (OCULARO_FUZZ=ON, clang only): every target of the tree is built with libFuzzer's
# coverage instrumentation and AddressSanitizer + UndefinedBehaviorSanitizer; the fuzz targets
# (fuzz/, and any that a driver's folder adds) link libFuzzer's main. scripts/fuzz builds and
# runs them.
#
#   ocularo_add_fuzzer(name SOURCES ... LIBS ... [DICT file])
#     one libFuzzer target; its sources define LLVMFuzzerTestOneInput. A seed corpus, if the
#     seed maker (fuzz/make_seeds.cpp) writes one for this name, is in seeds/NAME of the build
#     folder. Does nothing unless OCULARO_FUZZ is on.
option(OCULARO_FUZZ "Build the libFuzzer targets (clang)" OFF)

if(OCULARO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "OCULARO_FUZZ needs clang (libFuzzer): -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(OCULARO_SANITIZE)
    message(FATAL_ERROR "OCULARO_FUZZ brings its own sanitizers: leave OCULARO_SANITIZE empty")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=address,undefined)
endif()

set_property(GLOBAL PROPERTY OCULARO_FUZZERS "")

function(ocularo_add_fuzzer name)
  if(NOT OCULARO_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "DICT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(dict "")
  if(F_DICT)
    get_filename_component(dict "${F_DICT}" ABSOLUTE)
  endif()
  set_property(GLOBAL APPEND PROPERTY OCULARO_FUZZERS "${name}|$<TARGET_FILE:${name}>|${dict}")
endfunction()

# The list scripts/fuzz runs: one line per target, "name|program|dictionary", written once the
# whole tree is read.
function(ocularo_write_fuzzer_list)
  get_property(fuzzers GLOBAL PROPERTY OCULARO_FUZZERS)
  list(JOIN fuzzers "\n" lines)
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/fuzzers.txt" CONTENT "${lines}\n")
endfunction()
if(OCULARO_FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ocularo_write_fuzzer_list)
endif()
