# QUILLMERE_SANITIZE builds every target with a sanitizer:
#   address  AddressSanitizer (with LeakSanitizer) and UndefinedBehaviorSanitizer
#   thread   ThreadSanitizer
# A report stops the program with a failing status (-fno-sanitize-recover),
# so a suite cannot pass over one. The flags go on the directory, so every
# target below the top folder gets them; a target that cannot take them says
# so with quillmere_sanitize_undefined_only or quillmere_without_sanitizers.
set(QUILLMERE_SANITIZE "" CACHE STRING "Sanitizers: empty, address or thread")
set_property(CACHE QUILLMERE_SANITIZE PROPERTY STRINGS "" address thread)

set(quillmere_undefined_flags -fsanitize=undefined -fno-sanitize-recover=all)
if(QUILLMERE_SANITIZE STREQUAL "")
  set(quillmere_sanitizer_flags)
elseif(QUILLMERE_SANITIZE STREQUAL "address")
  set(quillmere_sanitizer_flags -fsanitize=address ${quillmere_undefined_flags})
elseif(QUILLMERE_SANITIZE STREQUAL "thread")
  set(quillmere_sanitizer_flags -fsanitize=thread -fno-sanitize-recover=all)
else()
  message(FATAL_ERROR
    "QUILLMERE_SANITIZE is '${QUILLMERE_SANITIZE}': use address, thread or nothing")
endif()

# QUILLMERE_FUZZ (clang only) adds libFuzzer's coverage to all code, so the
# fuzz targets in tests/fuzz find their way into the service's libraries.
option(QUILLMERE_FUZZ "Build the fuzz targets (clang)" OFF)
set(quillmere_coverage_flags)
if(QUILLMERE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUILLMERE_FUZZ needs clang (libFuzzer)")
  endif()
  set(quillmere_coverage_flags -fsanitize=fuzzer-no-link)
endif()

if(quillmere_sanitizer_flags OR quillmere_coverage_flags)
  add_compile_options(${quillmere_sanitizer_flags} ${quillmere_coverage_flags}
                      -fno-omit-frame-pointer)
  add_link_options(${quillmere_sanitizer_flags})
endif()

function(quillmere_drop_sanitizer_flags target)
  foreach(property COMPILE_OPTIONS LINK_OPTIONS)
    get_target_property(options ${target} ${property})
    if(options)
      list(REMOVE_ITEM options ${quillmere_sanitizer_flags}
           ${quillmere_coverage_flags} -fno-omit-frame-pointer)
      set_target_properties(${target} PROPERTIES ${property} "${options}")
    endif()
  endforeach()
endfunction()

# A statically linked program: the address and thread runtimes need the
# shared C library, the undefined-behaviour checks do not.
function(quillmere_sanitize_undefined_only target)
  quillmere_drop_sanitizer_flags(${target})
  if(quillmere_sanitizer_flags)
    target_compile_options(${target} PRIVATE ${quillmere_undefined_flags})
    target_link_options(${target} PRIVATE ${quillmere_undefined_flags})
  endif()
endfunction()

# A test fixture rather than product code, whose reports would all come from
# the libraries below it.
function(quillmere_without_sanitizers target)
  quillmere_drop_sanitizer_flags(${target})
endfunction()
