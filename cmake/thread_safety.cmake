# The thread-safety check: clang's analysis (-Wthread-safety -Werror) over
# the sources of the libraries and of the server, syntax only, with each
# library's own include directories and definitions (no second build).
#   cmake --build build --target thread_safety
find_program(ZELVAN_CLANGXX NAMES clang++-14 clang++)
if(NOT ZELVAN_CLANGXX)
    return()
endif()
add_custom_target(thread_safety)
foreach(target zelvan_common zelvan_storage zelvan_runner zelvan_server_core)
    get_target_property(sources ${target} SOURCES)
    get_target_property(dir ${target} SOURCE_DIR)
    # Our own sources only (the runner also compiles a file of gSOAP's).
    list(FILTER sources INCLUDE REGEX "^[a-z_]+\\.cpp$")
    list(TRANSFORM sources PREPEND ${dir}/)
    set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
    set(defines "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
    add_custom_target(thread_safety_${target}
        COMMAND ${ZELVAN_CLANGXX} -std=c++17 -fsyntax-only -Wall -Wthread-safety -Werror
                "-DZELVAN_VERSION=\"${PROJECT_VERSION}\""
                "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>"
                "$<$<BOOL:${defines}>:-D$<JOIN:${defines},;-D>>"
                ${sources}
        COMMAND_EXPAND_LISTS
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        COMMENT "clang thread-safety analysis of ${target}"
        VERBATIM)
    # The generated SOAP headers must exist.
    add_dependencies(thread_safety_${target} ${target})
    add_dependencies(thread_safety thread_safety_${target})
endforeach()
