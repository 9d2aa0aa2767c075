# Compiling ICU message bundles with genrb. The key table is read into every including
# directory's scope; the functions are defined once.
include(${CMAKE_CURRENT_LIST_DIR}/keys.cmake)
include_guard(GLOBAL)
find_program(KX_GENRB genrb REQUIRED)

# kx_genrb_package(OUTPUT_VAR var SOURCE_DIR dir DEST dir LOCALES loc...)
# Adds the rule that compiles SOURCE_DIR/<loc>.txt into DEST/<loc>.res (DEST is the package
# directory that ICU opens) and sets var to the list of .res files.
function(kx_genrb_package)
  cmake_parse_arguments(B "" "OUTPUT_VAR;SOURCE_DIR;DEST" "LOCALES" ${ARGN})
  set(srcs)
  set(outs)
  foreach(loc IN LISTS B_LOCALES)
    list(APPEND srcs ${B_SOURCE_DIR}/${loc}.txt)
    list(APPEND outs ${B_DEST}/${loc}.res)
  endforeach()
  list(TRANSFORM B_LOCALES APPEND ".txt" OUTPUT_VARIABLE names)
  add_custom_command(OUTPUT ${outs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${B_DEST}
    COMMAND ${KX_GENRB} -q -e UTF-8 -s ${B_SOURCE_DIR} -d ${B_DEST} ${names}
    DEPENDS ${srcs}
    COMMENT "Compiling message bundles into ${B_DEST}"
    VERBATIM)
  set(${B_OUTPUT_VAR} ${outs} PARENT_SCOPE)
endfunction()

# kx_write_probe_package(PACKAGE pkg DIR dir): writes root/en/fr sources whose text for each
# key is the key followed by "|{0}|{1}..." up to the key's placeholder count.
function(kx_write_probe_package)
  cmake_parse_arguments(P "" "PACKAGE;DIR" "" ${ARGN})
  foreach(loc IN LISTS KX_MSG_LOCALES)
    set(body "${loc} {\n")
    foreach(entry IN LISTS KX_MSG_KEYS_${P_PACKAGE})
      string(REPLACE "=" ";" kv "${entry}")
      list(GET kv 0 key)
      list(GET kv 1 arity)
      set(text "${key}")
      if(arity GREATER 0)
        math(EXPR last "${arity} - 1")
        foreach(i RANGE 0 ${last})
          string(APPEND text "|{${i}}")
        endforeach()
      endif()
      string(APPEND body "    ${key} { \"${text}\" }\n")
    endforeach()
    string(APPEND body "}\n")
    file(WRITE ${P_DIR}/${loc}.txt.new "${body}")
    file(COPY_FILE ${P_DIR}/${loc}.txt.new ${P_DIR}/${loc}.txt ONLY_IF_DIFFERENT)
    file(REMOVE ${P_DIR}/${loc}.txt.new)
  endforeach()
endfunction()
