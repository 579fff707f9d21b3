# Helpers shared by every subsystem folder.

# dovrin_library(NAME [SOURCES ...] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library of the project: includes from the repo root, project warnings.
function(dovrin_library name)
    cmake_parse_arguments(L "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} STATIC ${L_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${L_PUBLIC_LIBS} PRIVATE dovrin_warnings ${L_PRIVATE_LIBS})
endfunction()

# dovrin_test(NAME LABEL unit|gui|e2e|peer [GUI] [ALONE] SOURCES ... LIBS ...)
# One GoogleTest executable; each case becomes one CTest test named Suite.Case. ALONE: the cases
# measure real time (audio paced over a terminal) and run with no other test beside them.
function(dovrin_test name)
    if(NOT DOVRIN_BUILD_TESTS)
        return()
    endif()
    cmake_parse_arguments(T "GUI;ALONE" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT T_LABEL)
        set(T_LABEL unit)
    endif()
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 120)
    endif()
    add_executable(${name} ${T_SOURCES})
    if(T_GUI)
        target_link_libraries(${name} PRIVATE dovrin_test_main_gui)
    else()
        target_link_libraries(${name} PRIVATE dovrin_test_main)
    endif()
    target_link_libraries(${name} PRIVATE dovrin_warnings ${T_LIBS})
    set(alone FALSE)
    if(T_ALONE)
        set(alone TRUE)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 120
        PROPERTIES
            LABELS ${T_LABEL}
            TIMEOUT ${T_TIMEOUT}
            RUN_SERIAL ${alone}
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;DOVRIN_UNATTENDED=1;DOVRIN_AUDIO=virtual;DOVRIN_RESOURCES=${PROJECT_SOURCE_DIR}/resources")
endfunction()
