# Given as CMAKE_PROJECT_INCLUDE, this adds the benchmarks to a build of the tree once the top-level list has
# been read (the targets they link exist then), unless the tree already adds them itself.
function(qm_attach_bench)
    if(NOT TARGET bench_init_script)
        include(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/CMakeLists.txt)
    endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qm_attach_bench)
