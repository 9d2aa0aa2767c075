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

# kx_add_gtest(NAME name SOURCES ... LIBS ... LABELS ... [TIMEOUT s] [WRAP command args...])
# Builds a GoogleTest program into build/bin and registers it as one CTest test
# carrying the given labels; WRAP runs the program as the last argument of that command
# (for example tests/support/with-hosts-fixture.sh with its two files).
function(kx_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENVIRONMENT;WRAP" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  if(T_WRAP)
    add_test(NAME ${T_NAME} COMMAND ${T_WRAP} $<TARGET_FILE:${T_NAME}>)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  endif()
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

# kx_add_every_subfolder(): adds each subfolder of the current folder that has a CMakeLists.txt,
# in name order; for folders whose children each belong to one deliverable (bench, java, the
# kit, the end-to-end scenarios).
macro(kx_add_every_subfolder)
  file(GLOB kx_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT kx_children)
  foreach(kx_child IN LISTS kx_children)
    get_filename_component(kx_child_dir ${kx_child} DIRECTORY)
    add_subdirectory(${kx_child_dir})
  endforeach()
endmacro()

# kx_install(target DESTINATION dir): installs a program or shared library into dir of the
# server root, with a run path relative to $ORIGIN that reaches P/lib from there (set on the
# installed copy by patchelf). The build-tree copy is linked with build/lib as its only run
# path: CMake's own in-place rewrite would leave an empty entry in it, which the loader reads
# as the current directory.
find_program(KX_PATCHELF patchelf)
function(kx_install target)
  cmake_parse_arguments(I "" "DESTINATION" "" ${ARGN})
  file(RELATIVE_PATH rel /kxroot/${I_DESTINATION} /kxroot/lib)
  set(rpath "$ORIGIN")
  if(NOT rel STREQUAL "")
    set(rpath "$ORIGIN/${rel}")
  endif()
  set_target_properties(${target} PROPERTIES
    BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${CMAKE_LIBRARY_OUTPUT_DIRECTORY}")
  install(TARGETS ${target} RUNTIME DESTINATION ${I_DESTINATION} LIBRARY DESTINATION ${I_DESTINATION})
  set(installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${I_DESTINATION}/$<TARGET_FILE_NAME:${target}>")
  install(CODE "
    if(NOT EXISTS \"${KX_PATCHELF}\")
      message(FATAL_ERROR \"patchelf is needed to set the run path of ${installed} (scripts/install-deps.sh installs it)\")
    endif()
    execute_process(COMMAND \"${KX_PATCHELF}\" --set-rpath \"${rpath}\" \"${installed}\" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR \"patchelf could not set the run path of ${installed}\")
    endif()")
endfunction()
