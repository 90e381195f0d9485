# The Windows build of the module against CPython's stable ABI. KELVANE_WINDOWS_PYTHON is the folder that
# scripts/prepare-windows-python.sh prints: CPython's headers with its Windows pyconfig.h, and the import library of
# python3.dll. Without it the Windows cross build leaves the Python layer out (KELVANE_PYTHON_MODULE=OFF).
set(KELVANE_WINDOWS_PYTHON "" CACHE PATH "CPython headers and python3.dll import library (scripts/prepare-windows-python.sh)")

foreach(_file include/Python.h include/pyconfig.h lib/libpython3.a)
  if(NOT KELVANE_WINDOWS_PYTHON OR NOT EXISTS ${KELVANE_WINDOWS_PYTHON}/${_file})
    message(FATAL_ERROR "The Windows build of the Python module needs CPython's headers and the python3.dll import "
                        "library: set KELVANE_WINDOWS_PYTHON to the folder that scripts/prepare-windows-python.sh "
                        "prints (it has no ${_file} now), or KELVANE_PYTHON_MODULE=OFF")
  endif()
endforeach()
add_library(kelvane_python3_dll INTERFACE)
target_include_directories(kelvane_python3_dll SYSTEM INTERFACE ${KELVANE_WINDOWS_PYTHON}/include)
# pyconfig.h learns that the target is 64-bit Windows only from the Microsoft compiler; GCC has to say it.
target_compile_definitions(kelvane_python3_dll INTERFACE MS_WIN64)
target_link_libraries(kelvane_python3_dll INTERFACE ${KELVANE_WINDOWS_PYTHON}/lib/libpython3.a)

# kelvane_windows_pyd(<target>): makes the module target kelvane.pyd for the stable ABI, needing at load time only
# python3.dll and Windows' own DLLs, and adds the test that checks exactly that.
function(kelvane_windows_pyd target)
  target_link_libraries(${target} PRIVATE kelvane_python3_dll)
  set_target_properties(${target} PROPERTIES SUFFIX ".pyd")
  # The C++ runtime, libgcc and winpthread go inside the module: no MinGW DLL sits beside a Windows CPython.
  target_link_options(${target} PRIVATE -static)
  add_test(NAME ${target}.imports_only_python3_and_system_dlls
           COMMAND ${CMAKE_COMMAND} -DPYD=$<TARGET_FILE:${target}> -DOBJDUMP=${CMAKE_OBJDUMP}
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckPydImports.cmake)
endfunction()
