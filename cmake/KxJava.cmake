# Java side of the JNI libraries: jars into build/java, JUnit 5 tests through CTest.
include_guard(GLOBAL)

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

# kx_add_junit(NAME name SOURCES ... [INCLUDE_JARS ...] [LABELS ...] [ENVIRONMENT ...] [DEPENDS targets])
# Compiles the test sources against JUnit and the given jars, and registers one CTest test
# that runs the console launcher with -Xcheck:jni and java.library.path=build/lib.
# The test fails on any failed test, on no test found, and on any "WARNING in native method".
function(kx_add_junit)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;INCLUDE_JARS;LABELS;ENVIRONMENT;DEPENDS" ${ARGN})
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
  add_test(NAME ${T_NAME}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/run-junit.sh ${Java_JAVA_EXECUTABLE}
            ${CMAKE_LIBRARY_OUTPUT_DIRECTORY} ${KX_JUNIT_CONSOLE} ${cpjoined})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  set_property(TEST ${T_NAME} APPEND PROPERTY ENVIRONMENT
    "KX_BUILD_DIR=${CMAKE_BINARY_DIR}" "KX_SOURCE_DIR=${CMAKE_SOURCE_DIR}" ${T_ENVIRONMENT})
endfunction()
