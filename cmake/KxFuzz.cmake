# Fuzz targets. Each target is one source file defining LLVMFuzzerTestOneInput,
# with its seed corpus in corpus/<name>/ beside it.
#   normal build: linked with the replay main and run over its corpus as the
#                 CTest test fuzz_<name> (label fuzz);
#   -DFUZZ=ON   : (clang only) linked with libFuzzer; the whole build carries
#                 AddressSanitizer, UndefinedBehaviorSanitizer and coverage
#                 instrumentation; scripts/fuzz.sh runs the targets.
include_guard(GLOBAL)

option(FUZZ "Build the fuzz targets with clang, libFuzzer, ASan and UBSan" OFF)
if(FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FUZZ=ON needs clang (CC=clang CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
endif()
if(NOT TARGET fuzz_all)
  add_custom_target(fuzz_all)
endif()

# kx_add_fuzz(NAME name SOURCES ... [LIBS ...] [INCLUDES ...])
function(kx_add_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS;INCLUDES" ${ARGN})
  set(exe fuzz_${F_NAME})
  set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${F_NAME})
  add_executable(${exe} ${F_SOURCES})
  target_link_libraries(${exe} PRIVATE ${F_LIBS} kxfuzzcheck)
  target_include_directories(${exe} PRIVATE ${F_INCLUDES})
  add_dependencies(fuzz_all ${exe})
  if(FUZZ)
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${exe} COMMAND ${exe} -runs=0 ${corpus})
  else()
    target_link_libraries(${exe} PRIVATE kxfuzzreplay)
    add_test(NAME ${exe} COMMAND ${exe} ${corpus})
  endif()
  # Leaks of the XML library itself are not findings of ours.
  set_tests_properties(${exe} PROPERTIES LABELS fuzz TIMEOUT 300 ENVIRONMENT
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/support/fuzz/lsan.supp")
  set_property(GLOBAL APPEND PROPERTY KX_FUZZ_TARGETS "${F_NAME} ${corpus}")
endfunction()

# Writes build/fuzz-targets.txt ("name corpus-dir" per line) for scripts/fuzz.sh.
function(kx_write_fuzz_list)
  get_property(list GLOBAL PROPERTY KX_FUZZ_TARGETS)
  string(REPLACE ";" "\n" text "${list}")
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${text}\n")
endfunction()
