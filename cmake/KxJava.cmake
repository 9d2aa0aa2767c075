# Java side of the JNI libraries: jars into build/java, JUnit 5 tests through CTest.
# Per directory: find_package results such as Java_VERSION are directory-scoped variables.
include_guard(DIRECTORY)

# FindJNI does not find Debian's OpenJDK 17 from /usr/bin/java alone; point it there unless
# the caller chose a JDK (JAVA_HOME as a CMake or environment variable).
set(KX_DEFAULT_JAVA_HOME /usr/lib/jvm/java-17-openjdk-amd64)
if(NOT JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME} AND EXISTS ${KX_DEFAULT_JAVA_HOME}/include/jni.h)
  set(JAVA_HOME ${KX_DEFAULT_JAVA_HOME})
endif()

find_package(Java 17 REQUIRED COMPONENTS Development Runtime)
find_package(JNI REQUIRED)
include(UseJava)

set(KX_JUNIT_CONSOLE /usr/share/java/junit-platform-console-standalone.jar)
if(NOT EXISTS ${KX_JUNIT_CONSOLE})
  message(FATAL_ERROR "JUnit 5 console launcher not found (Debian package junit5)")
endif()

# Both warning texts of -Xcheck:jni; a test run that prints either fails.
set(KX_JNI_WARNINGS "WARNING in native method;WARNING: JNI local refs")

# In the sanitizer configuration the JVM runs with the ASan runtime preloaded, so JNI libraries
# built with -fsanitize=address load into it.
set(KX_JUNIT_SANITIZER_ENV "")
if(SANITIZE MATCHES "address")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE kx_libasan OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(KX_JUNIT_SANITIZER_ENV
    "LD_PRELOAD=${kx_libasan}"
    "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1")
endif()

# kx_add_junit(NAME name SOURCES ... [INCLUDE_JARS ...] [LABELS ...] [ENVIRONMENT ...] [DEPENDS targets]
#              [TEST_CLASSES fully.qualified.Class ...] [TIMEOUT s])
# Compiles the test sources against JUnit and the given jars (targets or jar paths) into
# build/java/<name>.jar and registers CTest tests that run the console launcher with
# -Xcheck:jni and java.library.path=build/lib. Without TEST_CLASSES one test, <name>, scans the
# whole jar; with TEST_CLASSES there is one test per class, <name>.<SimpleName>. A test fails on
# any failed test, on no test found, and on either -Xcheck:jni warning.
function(kx_add_junit)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;INCLUDE_JARS;LABELS;ENVIRONMENT;DEPENDS;TEST_CLASSES" ${ARGN})
  add_jar(${T_NAME} SOURCES ${T_SOURCES}
          INCLUDE_JARS ${KX_JUNIT_CONSOLE} ${T_INCLUDE_JARS}
          OUTPUT_DIR ${KX_JAVA_OUTPUT_DIR})
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  set(cp ${KX_JAVA_OUTPUT_DIR}/${T_NAME}.jar)
  foreach(j IN LISTS T_INCLUDE_JARS)
    if(TARGET ${j})
      get_target_property(jf ${j} JAR_FILE)
      list(APPEND cp ${jf})
    else()
      list(APPEND cp ${j})
    endif()
  endforeach()
  list(JOIN cp ":" cpjoined)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(runner ${CMAKE_SOURCE_DIR}/cmake/run-junit.sh ${Java_JAVA_EXECUTABLE}
             ${CMAKE_LIBRARY_OUTPUT_DIRECTORY} ${KX_JUNIT_CONSOLE} ${cpjoined})
  set(tests "")
  if(T_TEST_CLASSES)
    foreach(cls IN LISTS T_TEST_CLASSES)
      string(REGEX REPLACE ".*\\." "" simple ${cls})
      add_test(NAME ${T_NAME}.${simple} COMMAND ${runner} --select-class=${cls})
      list(APPEND tests ${T_NAME}.${simple})
    endforeach()
  else()
    add_test(NAME ${T_NAME} COMMAND ${runner})
    list(APPEND tests ${T_NAME})
  endif()
  foreach(t IN LISTS tests)
    set_tests_properties(${t} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                         FAIL_REGULAR_EXPRESSION "${KX_JNI_WARNINGS}")
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT
      "KX_BUILD_DIR=${CMAKE_BINARY_DIR}" "KX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      ${KX_JUNIT_SANITIZER_ENV} ${T_ENVIRONMENT})
  endforeach()
endfunction()
