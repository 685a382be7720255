# Every component of the platform is made the same way: an implementation
# library and a shared face.
#
# The platform's code has one include root, platform/: a component's own
# headers are "<component>/<name>.h" from anywhere, also inside the component
# itself, as "platform/<name>.h" is always a declaration of include/platform/.
set(ORVANEL_PLATFORM_INCLUDE_ROOT "${CMAKE_SOURCE_DIR}/platform")

# orvanel_add_platform_library(<face>
#     IMPL <target> SOURCES <file>...
#     [FACE_SOURCES <file>...]
#     EXPORTS <version script>
#     [SOVERSION <n>]
#     [HEADER_IN_PLATFORM_TREE]
#     [LIBS <lib>...] [PUBLIC_LIBS <lib>...])
#
# IMPL is an object library of SOURCES: the component's tests link it, and so
# reach its internals (their headers under the platform's include root, what
# they need in LIBS), which the face keeps to itself. PUBLIC_LIBS are what the
# component's public header needs; they come with the face too. A component
# whose public header lies in its own directory rather than in
# include/platform/ (the sender's "sender/syslog_sender.h") says
# HEADER_IN_PLATFORM_TREE, and its face brings the platform's include root to
# its users; the other faces keep it to themselves.
#
# <face> is the shared library that the module, the hosts and the other
# components load: IMPL's objects and FACE_SOURCES (code that only the face
# holds, such as C wrappers over the implementation), installed to lib/. Its
# version script EXPORTS is the one thing that decides what it exports: it
# names what the component's public header declares and ends with
# `local: *;`, which leaves every other symbol (internals and the instances
# of standard templates alike, which a compiler visibility preset would still
# export) hidden inside the face. The face is linked with --no-undefined, so a
# missing dependency fails its link rather than the loader. The faces are
# listed in the global property ORVANEL_PLATFORM_LIBRARIES, whose exports a
# test compares with its tables.
function(orvanel_add_platform_library face)
    cmake_parse_arguments(P "HEADER_IN_PLATFORM_TREE" "IMPL;EXPORTS;SOVERSION"
        "SOURCES;FACE_SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
    if(P_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "orvanel_add_platform_library(${face}): unknown arguments ${P_UNPARSED_ARGUMENTS}")
    endif()
    foreach(required IMPL SOURCES EXPORTS)
        if(NOT P_${required})
            message(FATAL_ERROR "orvanel_add_platform_library(${face}): ${required} missing")
        endif()
    endforeach()
    cmake_path(ABSOLUTE_PATH P_EXPORTS BASE_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
    if(NOT EXISTS "${P_EXPORTS}")
        message(FATAL_ERROR "orvanel_add_platform_library(${face}): no version script ${P_EXPORTS}")
    endif()

    add_library(${P_IMPL} OBJECT ${P_SOURCES})
    set_target_properties(${P_IMPL} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    target_include_directories(${P_IMPL} PUBLIC "${ORVANEL_PLATFORM_INCLUDE_ROOT}")
    target_link_libraries(${P_IMPL} PUBLIC ${P_PUBLIC_LIBS} ${P_LIBS})

    add_library(${face} SHARED ${P_FACE_SOURCES})
    set_target_properties(${face} PROPERTIES LINK_DEPENDS "${P_EXPORTS}")
    if(P_SOVERSION)
        set_target_properties(${face} PROPERTIES SOVERSION ${P_SOVERSION})
    endif()
    target_link_options(${face} PRIVATE "LINKER:--version-script=${P_EXPORTS}" "LINKER:--no-undefined")
    # The objects come through the object library, linked directly, with what
    # they need.
    if(P_HEADER_IN_PLATFORM_TREE)
        target_include_directories(${face} INTERFACE "${ORVANEL_PLATFORM_INCLUDE_ROOT}")
    endif()
    target_link_libraries(${face} PUBLIC ${P_PUBLIC_LIBS} PRIVATE ${P_IMPL})
    install(TARGETS ${face} LIBRARY DESTINATION lib)
    set_property(GLOBAL APPEND PROPERTY ORVANEL_PLATFORM_LIBRARIES ${face})
endfunction()
