# cmake -DNM=<nm> -DLIBRARY=<lib.so> -DEXPECTED=<list> -P check_exports.cmake
# Fails unless the library's defined dynamic symbols (demangled, each once) are exactly the list's lines.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} -D --defined-only --demangle --format=just-symbols ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" actual "${symbols}")
list(FILTER actual EXCLUDE REGEX "^$")
list(REMOVE_DUPLICATES actual)
list(SORT actual)

file(STRINGS ${EXPECTED} expected)
list(FILTER expected EXCLUDE REGEX "^(#.*)?$")
list(SORT expected)

set(unexpected ${actual})
list(REMOVE_ITEM unexpected ${expected})
set(missing ${expected})
list(REMOVE_ITEM missing ${actual})
if(unexpected OR missing)
    list(JOIN unexpected "\n  " unexpected_text)
    list(JOIN missing "\n  " missing_text)
    message(FATAL_ERROR "${LIBRARY}\nexported but not listed:\n  ${unexpected_text}\nlisted but not exported:\n  ${missing_text}")
endif()
list(LENGTH actual count)
message(STATUS "${LIBRARY}: ${count} symbols as listed")
