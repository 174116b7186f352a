# KESTRO_SANITIZE builds every target (libraries, tests, benchmarks, Python
# modules) with AddressSanitizer and UndefinedBehaviorSanitizer; any undefined
# behaviour stops the program instead of printing and carrying on.
option(KESTRO_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(KESTRO_SANITIZE)
  set(KESTRO_SANITIZE_FLAGS
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # Undefined behaviour traps where it happens (with ASAN_OPTIONS=handle_sigill=1
  # AddressSanitizer prints the stack, file and line). The runtime's messages
  # would need a diagnostic record per check, millions of relocated pointers
  # that every test process pays for at start; KESTRO_UBSAN_MESSAGES brings
  # them back for a closer look.
  option(KESTRO_UBSAN_MESSAGES "Report undefined behaviour through the runtime's messages instead of a trap" OFF)
  if(NOT KESTRO_UBSAN_MESSAGES)
    list(APPEND KESTRO_SANITIZE_FLAGS -fsanitize-undefined-trap-on-error)
  endif()
  add_compile_options(${KESTRO_SANITIZE_FLAGS})
  add_link_options(${KESTRO_SANITIZE_FLAGS})
  # Every program and module links the sanitizer runtime as a shared library
  # (g++ does by default; clang links it statically into programs and leaves
  # it out of modules): a module then names the very runtime it was built
  # against, which scripts/test-sanitize.sh preloads into the interpreter.
  # Clang's runtime directory is on no search path of the loader.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} --print-runtime-dir
                    OUTPUT_VARIABLE KESTRO_SANITIZE_RUNTIME_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    add_link_options(-shared-libsan "LINKER:-rpath,${KESTRO_SANITIZE_RUNTIME_DIR}")
    # Clang 16 checks the type of a function called through a pointer by the
    # address of the type's information, which each module holds apart (our
    # types are hidden). The fault hook is set by one module and called from
    # another, through the cell they share: a call of the right type that the
    # check would stop. The call goes through std::function, whose call
    # operator any unit that calls one may provide (at -O0 nothing inlines
    # it), so the check is off everywhere, not in the hook's unit alone.
    add_compile_options(-fno-sanitize=function)
  endif()
  # What sanitizer metadata a program holds is relocated at every start of a
  # position-independent executable; the test programs need no such start.
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
endif()
