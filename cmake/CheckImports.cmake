# Fails when PROGRAM imports a DLL that Windows does not ship (the C++ runtime, winpthreads...),
# or one of the functions named in ABSENT (comma-separated): functions that older Windows
# versions lack, which the program must look up at run time, since the loader refuses a program
# that imports a function its system does not have.
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
set(allowed kernel32.dll msvcrt.dll user32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll
    shlwapi.dll ws2_32.dll winhttp.dll gdi32.dll comctl32.dll version.dll bcrypt.dll crypt32.dll
    dwmapi.dll uxtheme.dll shcore.dll userenv.dll iphlpapi.dll)
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" lower)
  if(lower MATCHES "^api-ms-win-")
    continue()
  endif()
  list(FIND allowed "${lower}" index)
  if(index EQUAL -1)
    message(FATAL_ERROR "${PROGRAM} imports ${dll}, which Windows does not ship")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${PROGRAM}")
endif()
string(REPLACE "," ";" absent "${ABSENT}")
foreach(function IN LISTS absent)
  if(dump MATCHES "[ \t]${function}\n")
    message(FATAL_ERROR "${PROGRAM} imports ${function}: older Windows refuses to load it; look it up at run time")
  endif()
endforeach()
