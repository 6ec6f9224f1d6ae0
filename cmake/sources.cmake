# The shell's sources by layer, listed once: the shell's own build and the fuzz build both include this file
# with QM_ROOT set to the source tree.
#   QM_CORE_SOURCES      every piece of logic, no GTK, WebKit or libdbus header (the library shell_core)
#   QM_PLATFORM_SOURCES  the GTK 3 + WebKitGTK 4.1 layer, the single-instance guard, the autostart entry
#   QM_ENTRY_SOURCES     process entry
set(QM_CORE_DIRS entry flows settings i18n http supervisor window platform os util)
set(QM_CORE_SOURCES)
foreach(dir ${QM_CORE_DIRS})
    file(GLOB found CONFIGURE_DEPENDS ${QM_ROOT}/src/${dir}/*.cpp)
    list(APPEND QM_CORE_SOURCES ${found})
endforeach()
set(QM_ENTRY_SOURCES ${QM_ROOT}/src/entry/main.cpp)
list(REMOVE_ITEM QM_CORE_SOURCES ${QM_ENTRY_SOURCES})
file(GLOB QM_PLATFORM_SOURCES CONFIGURE_DEPENDS
    ${QM_ROOT}/src/platform/gtk/*.cpp ${QM_ROOT}/src/platform/dbus/*.cpp ${QM_ROOT}/src/platform/login/*.cpp)
