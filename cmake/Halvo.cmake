# Build helpers shared by every folder.

set(HALVO_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
if(HALVO_WERROR)
  list(APPEND HALVO_WARNINGS -Werror)
  # g++ 12's flow analysis in optimised builds reports reads of the unused bytes when a variant
  # holding an empty alternative is copied: shown, but not fatal there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND HALVO_WARNINGS $<$<NOT:$<CONFIG:Debug>>:-Wno-error=maybe-uninitialized>)
  endif()
endif()

if(HALVO_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Disk: a Debug build folder outgrew the free space of a busy machine. Its debug sections, mostly
# the names of template instances that every object repeats, are compressed, and its archives
# name their objects instead of holding copies of them.
add_compile_options($<$<CONFIG:Debug>:-gz>)
add_link_options($<$<CONFIG:Debug>:-gz>)
set(CMAKE_CXX_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_CXX_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_C_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
set(CMAKE_C_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
# A Debug link reads every object's debug sections: lld does it in a quarter of the default
# linker's time and memory, which counts on a two-core machine with over a hundred programs.
add_link_options($<$<CONFIG:Debug>:-fuse-ld=lld>)

# Precompiled headers. The standard and Qt headers most files include are compiled once per build
# folder by a host target of each kind and reused by every target of that kind. The compiler takes
# a precompiled header only when the flags and the macros its headers test match, so what changes
# them (sanitizers, -pthread) is set for the whole build, and -Winvalid-pch, an error like the
# other warnings, says when a target falls out of step instead of silently parsing again.
add_compile_options(-pthread)
list(APPEND HALVO_WARNINGS -Winvalid-pch)

# Optimised builds leave out the shared libraries nothing calls and hash their symbol tables
# tighter: the dynamic loader's share of the start shrinks.
add_link_options("$<$<NOT:$<CONFIG:Debug>>:LINKER:-O1,--as-needed>")
set(HALVO_PCH_core
  <algorithm> <array> <chrono> <cmath> <cstdint> <deque> <exception> <functional> <map> <memory>
  <mutex> <optional> <set> <stop_token> <string> <string_view> <tuple> <type_traits> <utility>
  <variant> <vector>
  <QByteArray> <QCborMap> <QCborValue> <QCoreApplication> <QCryptographicHash> <QDateTime> <QDir>
  <QEventLoop> <QFile> <QFileInfo> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QJsonValue>
  <QList> <QLoggingCategory> <QMetaType> <QObject> <QPointer> <QProcess> <QRegularExpression>
  <QSaveFile> <QSet> <QString> <QStringList> <QTemporaryDir> <QTimer> <QUrl> <QUuid> <QVariant>)
set(HALVO_PCH_quick ${HALVO_PCH_core}
  <QColor> <QFont> <QGuiApplication> <QImage> <QQmlComponent> <QQmlContext> <QQmlEngine>
  <QQuickItem> <QQuickWindow>)
# Every test reaches the store, and with it QCoro.
set(HALVO_PCH_test ${HALVO_PCH_core} <QCoro/QCoroTask> <gtest/gtest.h>)
set(HALVO_PCH_test_quick ${HALVO_PCH_quick} <QCoro/QCoroTask> <gtest/gtest.h>)

# halvo_precompile(<target> [<kind>])
# Reuses the precompiled headers of <kind> (core, quick, test, test_quick); without a kind, the
# one its halvo dependencies and Qt modules call for (quick when it reaches Qt Quick).
function(halvo_precompile target)
  set(kind ${ARGN})
  if(NOT kind)
    _halvo_pch_kind(kind ${target})
  endif()
  set(host halvo_pch_${kind})
  if(NOT TARGET ${host})
    # Made where first asked for, so that the packages it links (GTest) are found there.
    file(CONFIGURE OUTPUT "${PROJECT_BINARY_DIR}/pch/${kind}.cpp" CONTENT "// Hosts the ${kind} precompiled headers.\n")
    add_library(${host} OBJECT "${PROJECT_BINARY_DIR}/pch/${kind}.cpp")
    target_compile_options(${host} PRIVATE ${HALVO_WARNINGS})
    target_link_libraries(${host} PRIVATE Qt6::Core)
    if(kind MATCHES "quick")
      target_link_libraries(${host} PRIVATE Qt6::Gui Qt6::Qml Qt6::Quick)
    endif()
    if(kind MATCHES "test")
      target_link_libraries(${host} PRIVATE GTest::gtest QCoro6::Core)
    endif()
    target_precompile_headers(${host} PRIVATE ${HALVO_PCH_${kind}})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${host})
  set_target_properties(${target} PROPERTIES HALVO_PCH_KIND ${kind})
endfunction()

# quick when a direct dependency is Qt Quick or Qml or a target built with the quick headers.
function(_halvo_pch_kind out target)
  get_target_property(deps ${target} LINK_LIBRARIES)
  set(quick OFF)
  foreach(dep ${deps})
    if(dep MATCHES "^Qt6::(Quick|Qml)$")
      set(quick ON)
    elseif(TARGET "${dep}")
      get_target_property(dep_kind "${dep}" HALVO_PCH_KIND)
      if(dep_kind MATCHES "quick")
        set(quick ON)
      endif()
    endif()
  endforeach()
  set(test OFF)
  foreach(dep ${deps})
    if(dep MATCHES "^(GTest::|halvo_test_|halvo_gui_test_|halvo_fake_service_fixture)")
      set(test ON)
    endif()
  endforeach()
  if(test AND quick)
    set(${out} test_quick PARENT_SCOPE)
  elseif(test)
    set(${out} test PARENT_SCOPE)
  elseif(quick)
    set(${out} quick PARENT_SCOPE)
  else()
    set(${out} core PARENT_SCOPE)
  endif()
endfunction()

# halvo_add_library(<name> SOURCES ... [DEPS ...])
# A static library whose headers are included as "<folder>/<file>.h" from src/.
function(halvo_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/src")
  target_compile_options(${name} PRIVATE ${HALVO_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  halvo_precompile(${name})
  _halvo_hold_layer(${name})
endfunction()

# Libraries by layer, bottom to top: each may link only itself and the ones below it
# (scripts/check-layers holds the same order for includes).
set(HALVO_LAYERS shared models platform store services design features)

# Records the layer of a library made below src/<layer>/ and checks its links once every folder
# is read (a library above it may not exist yet).
function(_halvo_hold_layer name)
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}/src" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REGEX REPLACE "/.*" "" layer "${rel}")
  list(FIND HALVO_LAYERS "${layer}" rank)
  if(rank GREATER_EQUAL 0)
    set_target_properties(${name} PROPERTIES HALVO_LAYER ${layer})
    # The arguments of a deferred call are read when it runs: pass the name as it is now.
    cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL _halvo_check_links [[${name}]])")
  endif()
endfunction()

function(_halvo_check_links name)
  get_target_property(layer ${name} HALVO_LAYER)
  list(FIND HALVO_LAYERS "${layer}" rank)
  get_target_property(deps ${name} LINK_LIBRARIES)
  foreach(dep ${deps})
    if(TARGET "${dep}")
      get_target_property(dep_layer "${dep}" HALVO_LAYER)
      list(FIND HALVO_LAYERS "${dep_layer}" dep_rank)
      if(dep_rank GREATER rank)
        string(REPLACE ";" " -> " order "${HALVO_LAYERS}")
        message(FATAL_ERROR "${name} (${layer}) links ${dep} (${dep_layer}), a layer above it: "
          "a library may use only itself and the ones below it: ${order}")
      endif()
    endif()
  endforeach()
endfunction()

# halvo_add_catalogue(<target> <basename> DIRS ... [PLURALS <file.ts>])
# Extracts the id-based texts (qtTrId / qsTrId) of every source below DIRS into an English
# catalogue, compiles it and embeds it in the object library <target> as ":/i18n/<basename>.qm".
# PLURALS names a catalogue holding the English forms of the counted (%n) texts; the sources'
# texts are merged into a copy of it, so "1 day" reads as it should.
function(halvo_add_catalogue target basename)
  cmake_parse_arguments(ARG "" "PLURALS" "DIRS" ${ARGN})
  set(globs)
  foreach(d ${ARG_DIRS})
    list(APPEND globs "${d}/*.cpp" "${d}/*.h" "${d}/*.qml")
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${globs})
  set(ts "${CMAKE_CURRENT_BINARY_DIR}/${basename}.ts")
  set(qm "${CMAKE_CURRENT_BINARY_DIR}/${basename}.qm")
  set(lst "${CMAKE_CURRENT_BINARY_DIR}/${basename}.sources")
  string(REPLACE ";" "\n" lines "${sources}")
  file(WRITE "${lst}.in" "${lines}\n")
  configure_file("${lst}.in" "${lst}" COPYONLY)
  set(seed)
  if(ARG_PLURALS)
    set(seed COMMAND "${CMAKE_COMMAND}" -E copy "${ARG_PLURALS}" "${ts}")
  endif()
  add_custom_command(OUTPUT "${qm}"
    ${seed}
    COMMAND Qt6::lupdate -silent -locations none -source-language en -target-language en "@${lst}" -ts "${ts}"
    COMMAND Qt6::lrelease -silent -idbased "${ts}" -qm "${qm}"
    DEPENDS ${sources} "${lst}" ${ARG_PLURALS}
    COMMENT "Building the ${basename} text catalogue"
    VERBATIM)
  set(qrc "${CMAKE_CURRENT_BINARY_DIR}/${basename}.qrc")
  file(WRITE "${qrc}" "<RCC><qresource prefix=\"/i18n\"><file>${basename}.qm</file></qresource></RCC>\n")
  add_library(${target} OBJECT "${qm}" "${qrc}")
  set_target_properties(${target} PROPERTIES AUTORCC ON LINKER_LANGUAGE CXX)
  target_link_libraries(${target} PUBLIC Qt6::Core)
endfunction()

# halvo_add_test(<name> SOURCES ... [DEPS ...] [GUI] [WIDGETS] [X11] [DBUS] [ENV VAR=value ...] [TIMEOUT s])
# A GoogleTest program run by CTest as one test. GUI gives it a QGuiApplication (offscreen,
# software Quick backend), WIDGETS a QApplication (for menus), X11 a QApplication on an X display
# of its own (a private Xvfb, no window manager); DBUS runs it inside a private session bus
# (dbus-run-session). BY_HAND (GUI or plain programs) builds the main into the program itself, so
# that run by hand, not through CTest, it sets each variable of CTest's environment that is unset.
function(halvo_add_test name)
  cmake_parse_arguments(ARG "GUI;WIDGETS;X11;DBUS;BY_HAND" "TIMEOUT" "SOURCES;DEPS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set(environment "QT_QPA_PLATFORM=offscreen" "QT_QUICK_BACKEND=software" ${ARG_ENV})
  if(ARG_BY_HAND)
    if(ARG_X11 OR ARG_WIDGETS)
      message(FATAL_ERROR "halvo_add_test(${name}): BY_HAND takes a GUI or plain program")
    endif()
    list(JOIN environment "\",\"" defaults)
    target_sources(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests/support/test_main.cpp")
    target_compile_definitions(${name} PRIVATE "HALVO_TEST_DEFAULT_ENVIRONMENT=\"${defaults}\"")
    target_link_libraries(${name} PRIVATE halvo_test_support)
    if(ARG_GUI)
      target_compile_definitions(${name} PRIVATE HALVO_GUI_TEST=1)
      target_link_libraries(${name} PRIVATE Qt6::Gui)
    endif()
  elseif(ARG_X11)
    target_link_libraries(${name} PRIVATE halvo_x11_test_main)
    # libxkbcommon-x11 hands the X keymap's unterminated names to strndup with their lengths:
    # valid, but the sanitizer's strict string check flags it.
    list(APPEND ARG_ENV "WAYLAND_DISPLAY=" "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=0")
  elseif(ARG_WIDGETS)
    target_link_libraries(${name} PRIVATE halvo_widgets_test_main)
  elseif(ARG_GUI)
    target_link_libraries(${name} PRIVATE halvo_gui_test_main)
  else()
    target_link_libraries(${name} PRIVATE halvo_test_main)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_compile_options(${name} PRIVATE ${HALVO_WARNINGS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  halvo_precompile(${name})
  set(cmd "$<TARGET_FILE:${name}>")
  if(ARG_DBUS)
    set(cmd dbus-run-session -- "$<TARGET_FILE:${name}>")
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software;HALVO_TEST=1;${ARG_ENV}")
endfunction()

# Adds every folder below the current one that has a CMakeLists.txt (nested tests, benchmarks).
function(halvo_add_subfolders)
  file(GLOB children RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${child}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt")
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# Kept for nested test folders.
macro(halvo_add_test_folders)
  halvo_add_subfolders()
endmacro()
