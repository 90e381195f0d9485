# kelvane_warnings(<target>): the project's warning set, errors with KELVANE_WERROR.
function(kelvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                           -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
                                           -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
  if(KELVANE_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# The sanitizers chosen at configure time (KELVANE_SANITIZE), for every target of the build.
if(KELVANE_SANITIZE)
  list(JOIN KELVANE_SANITIZE "," _kelvane_san)
  add_compile_options(-fsanitize=${_kelvane_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_kelvane_san})
  if("thread" IN_LIST KELVANE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # Asio's scheduler uses standalone fences, which ThreadSanitizer does not model; GCC says so at every use.
    add_compile_options(-Wno-tsan)
  endif()
endif()
