# Shared build helpers: dependencies by pkg-config, GoogleTest registration, no-as-needed links.
include_guard(GLOBAL)

find_package(PkgConfig REQUIRED)
pkg_check_modules(NSPR REQUIRED IMPORTED_TARGET nspr)
pkg_check_modules(NSS REQUIRED IMPORTED_TARGET nss)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
pkg_check_modules(XERCES REQUIRED IMPORTED_TARGET xerces-c)

find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

# Java and JNI are looked up by the folders that need them (channels, installer, java).

# kx_add_gtest(NAME name SOURCES ... LIBS ... LABELS ... [TIMEOUT s])
# Builds a GoogleTest program into build/bin and registers it as one CTest test
# carrying the given labels.
function(kx_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  set_property(TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT
    "KX_BUILD_DIR=${CMAKE_BINARY_DIR}" "KX_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${T_ENVIRONMENT})
endfunction()

# kx_link_no_as_needed(target lib...): keeps a DT_NEEDED entry on libraries the target calls nothing in.
function(kx_link_no_as_needed target)
  foreach(lib IN LISTS ARGN)
    target_link_libraries(${target} PRIVATE -Wl,--no-as-needed ${lib} -Wl,--as-needed)
  endforeach()
endfunction()
