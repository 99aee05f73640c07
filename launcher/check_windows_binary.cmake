# Fails unless the Windows executable is a GUI-subsystem program (or a
# console one, with -DCONSOLE=ON) that
# imports only DLLs shipped with every Windows: a static link that quietly
# picked up libstdc++, libgcc or winpthread would not start on a player's
# machine. Run with -DOBJDUMP=... -DEXE=...
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${OBJDUMP}" -p "${EXE}"
                OUTPUT_VARIABLE headers RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} -p ${EXE} failed")
endif()

# -DCONSOLE=ON for a console program (the studio tool).
if(CONSOLE)
  if(NOT headers MATCHES "Subsystem[ \t]+0*3[ \t]+\\(Windows CUI\\)")
    message(FATAL_ERROR "${EXE} is not a Windows console (subsystem 3) program")
  endif()
elseif(NOT headers MATCHES "Subsystem[ \t]+0*2[ \t]+\\(Windows GUI\\)")
  message(FATAL_ERROR "${EXE} is not a Windows GUI (subsystem 2) program")
endif()

set(system_dlls
  advapi32.dll bcrypt.dll comctl32.dll crypt32.dll gdi32.dll kernel32.dll
  msvcrt.dll ntdll.dll ole32.dll secur32.dll shell32.dll user32.dll
  winhttp.dll ws2_32.dll)
string(REGEX MATCHALL "DLL Name: [^\r\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "no imports found in ${EXE}")
endif()
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(STRIP "${dll}" dll)
  string(TOLOWER "${dll}" dll)
  if(NOT dll IN_LIST system_dlls)
    message(FATAL_ERROR "${EXE} imports ${dll}, which Windows does not ship")
  endif()
  message(STATUS "imports ${dll}")
endforeach()
