cmake_minimum_required(VERSION 3.21)
# Checks what a host gets from this framework (run by ctest as a script):
#   LIBRARIES  the static libraries a host links: none may define a sanitizer symbol (a hook such as
#              __lsan_default_suppressions belongs to the project's own programs; a host defines its own);
#              with ANY_SANITIZER_SYMBOL, none may even refer to one (an installed Release tree).
#   HEADERS    the headers installed for a host, PC_FILE and CONFIG_FILE the package files: every library that
#              an installed header includes must be named by both package files.
# Usage: cmake [-DLIBRARIES=a;b] [-DANY_SANITIZER_SYMBOL=ON] [-DHEADERS=x;y -DPC_FILE=p -DCONFIG_FILE=c]
#              [-DNM=nm] -P check_host_package.cmake
if(NOT NM)
  set(NM nm)
endif()
set(failures "")

set(sanitizer_symbol "(__asan_|__lsan_|__ubsan_|__sanitizer_|__tsan_|__msan_)[A-Za-z0-9_]*")
foreach(library ${LIBRARIES})
  set(nm_args --defined-only)
  if(ANY_SANITIZER_SYMBOL)
    set(nm_args)
  endif()
  execute_process(COMMAND ${NM} ${nm_args} ${library} OUTPUT_VARIABLE symbols ERROR_VARIABLE nm_error
                  RESULT_VARIABLE nm_result)
  if(NOT nm_result EQUAL 0)
    string(APPEND failures "nm could not read ${library}: ${nm_error}\n")
    continue()
  endif()
  # Global symbols only (upper-case kinds, "U" for a reference): a sanitized build's own local ones don't reach a host.
  string(REGEX MATCHALL " [A-TV-Z] ${sanitizer_symbol}" defined "${symbols}")
  set(found ${defined})
  if(ANY_SANITIZER_SYMBOL)
    string(REGEX MATCHALL " U ${sanitizer_symbol}" referenced "${symbols}")
    list(APPEND found ${referenced})
  endif()
  if(found)
    list(REMOVE_DUPLICATES found)
    string(APPEND failures "${library} carries sanitizer symbols:${found}\n")
  endif()
endforeach()

# The libraries an installed header may include, by the first part of the include, with the names the .pc
# file and the CMake package give them. POSIX and standard headers need no name.
set(dependency_openssl "libssl|libcrypto" "OpenSSL")
set(dependency_curl "libcurl" "CURL")
set(dependency_nlohmann "nlohmann_json" "nlohmann_json")
set(dependency_pango "pangocairo" "pangocairo")
set(dependency_cairo "cairo" "cairo")
set(posix_prefixes sys netinet arpa net)
if(HEADERS)
  file(READ ${PC_FILE} pc_text)
  string(REGEX MATCH "\nRequires:[^\n]*" pc_requires "\n${pc_text}")
  file(READ ${CONFIG_FILE} config_text)
endif()
foreach(header ${HEADERS})
  file(STRINGS ${header} includes REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line ${includes})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*<([^>]*)>.*" "\\1" included "${line}")
    string(REGEX REPLACE "[/.].*" "" first "${included}")
    if(first IN_LIST posix_prefixes OR included MATCHES "^[a-z_0-9]+$" OR included MATCHES "^[a-z_0-9]+\\.h$")
      if(NOT included MATCHES "^(cairo|pango)")
        continue()  # a standard C++ header, or a C library or POSIX header
      endif()
    endif()
    if(NOT DEFINED dependency_${first})
      string(APPEND failures "${header} includes <${included}>, a library neither package file names\n")
      continue()
    endif()
    list(GET dependency_${first} 0 pc_name)
    list(GET dependency_${first} 1 cmake_name)
    if(NOT pc_requires MATCHES "[ ,:](${pc_name})([ ,\n]|$)")
      string(APPEND failures "${header} includes <${included}>: the .pc file's Requires does not name ${pc_name}\n")
    endif()
    if(NOT config_text MATCHES "${cmake_name}")
      string(APPEND failures "${header} includes <${included}>: the CMake package does not look for ${cmake_name}\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH LIBRARIES library_count)
list(LENGTH HEADERS header_count)
message(STATUS "${library_count} libraries, ${header_count} headers: every dependency named, no sanitizer symbol")
