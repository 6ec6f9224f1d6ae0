# The distribution's hardening flags, as dpkg-buildflags gives them with every hardening feature on: stack
# protector, format checks, fortified functions, read-only relocations bound at load time. The build type keeps
# choosing optimisation and debug information; fortified functions need an optimising build type. Sanitizer
# builds are not what ships and go without.
option(QM_DISTRIBUTION_FLAGS "Build with the distribution's hardening flags (dpkg-buildflags)" ON)

find_program(QM_DPKG_BUILDFLAGS dpkg-buildflags)
if(QM_DISTRIBUTION_FLAGS AND QM_DPKG_BUILDFLAGS AND NOT QM_SANITIZE)
    function(qm_buildflags kind out)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${QM_DPKG_BUILDFLAGS} --get ${kind}
            # It maps the folder it runs in to "." in file names (-ffile-prefix-map): that must be the sources,
            # wherever cmake was started from.
            WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed (${status})")
        endif()
        separate_arguments(flags UNIX_COMMAND "${flags}")
        set(${out} ${flags} PARENT_SCOPE)
    endfunction()
    qm_buildflags(CPPFLAGS qm_cppflags)
    qm_buildflags(CXXFLAGS qm_cxxflags)
    qm_buildflags(LDFLAGS qm_ldflags)
    list(FILTER qm_cxxflags EXCLUDE REGEX "^-(g|O[0-9s]?)$")
    if(NOT CMAKE_BUILD_TYPE OR CMAKE_BUILD_TYPE STREQUAL "Debug")
        list(FILTER qm_cppflags EXCLUDE REGEX "^-D_FORTIFY_SOURCE")
    endif()
    add_compile_options(${qm_cppflags} ${qm_cxxflags})
    add_link_options(${qm_ldflags})
endif()
