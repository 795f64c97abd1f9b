# Build cost. Nearly every source parses the same standard, Qt and GoogleTest headers before a
# line of its own; they are precompiled once per library and once for all the test programs.
find_package(Qt6 REQUIRED COMPONENTS Svg)

# Qt's test module names each target's own folders in two definitions (for QFINDTESTDATA, not
# used here). They put the build tree on every test object's command line, so a compiler cache
# could not serve a second checkout, and no two test programs could share a precompiled header.
set_property(TARGET Qt6::Test PROPERTY INTERFACE_COMPILE_DEFINITIONS QT_TESTLIB_LIB)

# ccache serves objects built with a precompiled header only with these sloppiness options;
# they are added to the user's own.
if(CCACHE_PROGRAM)
  execute_process(COMMAND ${CCACHE_PROGRAM} --get-config sloppiness
    OUTPUT_VARIABLE _sloppiness OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE " " "" _sloppiness "${_sloppiness}")
  if(_sloppiness)
    string(APPEND _sloppiness ",")
  endif()
  string(APPEND _sloppiness "pch_defines,time_macros")
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=${_sloppiness} ${CCACHE_PROGRAM})
  if(NOT CMAKE_DISABLE_PRECOMPILE_HEADERS)
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
endif()

# The headers a precompiled header holds: the standard ones and Qt Core's for every C++ source,
# Qt Gui's and Widgets' where the target uses those modules.
set(_r "$<ANGLE-R>")
set(_cxx "$<COMPILE_LANGUAGE:CXX>")
set(LUMORA_PCH_CORE "")
foreach(_h algorithm array atomic cmath cstdint cstring functional limits memory mutex optional
    utility vector QByteArray QDateTime QDir QFile QFileInfo QHash QList QObject QPointer QSet
    QString QStringList QUrl QVariant QVariantMap)
  list(APPEND LUMORA_PCH_CORE "$<${_cxx}:<${_h}${_r}>")
endforeach()
set(LUMORA_PCH_GUI "")
foreach(_h QColor QFont QFontMetricsF QImage QPainter QPainterPath)
  list(APPEND LUMORA_PCH_GUI "$<${_cxx}:<${_h}${_r}>")
endforeach()
set(LUMORA_PCH_WIDGETS "")
foreach(_h QApplication QWidget)
  list(APPEND LUMORA_PCH_WIDGETS "$<${_cxx}:<${_h}${_r}>")
endforeach()

# Whether <target> links <module> (a target name), directly or through what it links.
function(_lumora_links out target module)
  if(target STREQUAL module)
    set(${out} TRUE PARENT_SCOPE)
    return()
  endif()
  get_property(_known GLOBAL PROPERTY _LUMORA_LINKS_${target}_${module} SET)
  if(_known)
    get_property(_value GLOBAL PROPERTY _LUMORA_LINKS_${target}_${module})
    set(${out} ${_value} PARENT_SCOPE)
    return()
  endif()
  set(_value FALSE)
  if(TARGET ${target})
    get_target_property(_type ${target} TYPE)
    set(_libs "")
    if(NOT _type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(_own ${target} LINK_LIBRARIES)
      if(_own)
        list(APPEND _libs ${_own})
      endif()
    endif()
    get_target_property(_interface ${target} INTERFACE_LINK_LIBRARIES)
    if(_interface)
      list(APPEND _libs ${_interface})
    endif()
    foreach(_lib IN LISTS _libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" _lib "${_lib}")
      string(REPLACE "Qt::" "Qt6::" _lib "${_lib}")
      if(_lib MATCHES "^\\$<" OR NOT TARGET ${_lib})
        continue()
      endif()
      _lumora_links(_found ${_lib} ${module})
      if(_found)
        set(_value TRUE)
        break()
      endif()
    endforeach()
  endif()
  set_property(GLOBAL PROPERTY _LUMORA_LINKS_${target}_${module} ${_value})
  set(${out} ${_value} PARENT_SCOPE)
endfunction()

# Sources that include Threading Building Blocks compile without the precompiled header: its
# headers name members "emit", which Qt's headers have made a macro by then.
function(_lumora_without_pch)
  foreach(_source IN LISTS ARGN)
    file(STRINGS "${_source}" _tbb REGEX "#include <(oneapi/)?tbb/")
    if(_tbb)
      set_source_files_properties("${_source}" PROPERTIES SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# A precompiled header of its own for <target>, with Qt Gui's and Widgets' headers when it uses them.
function(lumora_precompile target)
  set(_headers ${LUMORA_PCH_CORE})
  _lumora_links(_gui ${target} Qt6::Gui)
  if(_gui)
    list(APPEND _headers ${LUMORA_PCH_GUI})
  endif()
  _lumora_links(_widgets ${target} Qt6::Widgets)
  if(_widgets)
    list(APPEND _headers ${LUMORA_PCH_WIDGETS})
  endif()
  target_precompile_headers(${target} PRIVATE ${_headers})
endfunction()

# lumora_library(<target> [SOURCES ...] [DEPS ...])
# A static library from every .cpp of the calling folder (plus SOURCES), included from the tree root.
function(lumora_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  file(GLOB _headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  add_library(${target} STATIC ${_sources} ${_headers} ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  # A header of its own costs about as much as parsing the headers three times over.
  list(FILTER _sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH _sources _count)
  if(_count GREATER_EQUAL 4)
    lumora_precompile(${target})
    _lumora_without_pch(${_sources} ${ARG_SOURCES})
  endif()
endfunction()



# What every test program compiles with. The same Qt modules for all of them, so that their
# compile definitions agree and one precompiled header serves every one. Test sources are not
# optimised (-O0, a quarter off their compile): they are compiled once and run once, and spend
# their time in the libraries under test, which are shared with the product and keep its flags
# (so do the test support libraries that make the synthetic pictures and files).
function(_lumora_test_common)
  add_library(LumoraTestCommon INTERFACE)
  target_link_libraries(LumoraTestCommon INTERFACE Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network
    Qt6::Test Qt6::OpenGL Qt6::OpenGLWidgets Qt6::Multimedia Qt6::DBus Qt6::Xml Qt6::Svg
    GTest::gtest GTest::gmock)
  target_compile_options(LumoraTestCommon INTERFACE -O0)
  file(WRITE "${CMAKE_BINARY_DIR}/LumoraTestPch.cpp" "// The test programs' precompiled header is made here.\n")
  add_library(LumoraTestPch OBJECT "${CMAKE_BINARY_DIR}/LumoraTestPch.cpp")
  target_link_libraries(LumoraTestPch PRIVATE LumoraTestCommon)
  # Executables compile position-independent as executables do; the shared header must match.
  set_target_properties(LumoraTestPch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(LumoraTestPch PRIVATE -fPIE)
  set(_test_headers ${LUMORA_PCH_CORE} ${LUMORA_PCH_GUI} ${LUMORA_PCH_WIDGETS})
  foreach(_h gtest/gtest.h gmock/gmock.h QTest QTemporaryDir QProcess QThread QElapsedTimer QTimer
      QCoreApplication QGuiApplication QStandardPaths)
    list(APPEND _test_headers "$<${_cxx}:<${_h}${_r}>")
  endforeach()
  target_precompile_headers(LumoraTestPch PRIVATE ${_test_headers})
endfunction()

# Splits the test <target> into <shards> tests, each running its own share of the program's
# cases (GoogleTest's sharding), so that a long program runs on several cores at once. Called
# at the end of the test's folder, so the shares copy whatever the folder set on the test.
function(_lumora_shard_test target shards)
  get_test_property(${target} ENVIRONMENT _environment)
  get_test_property(${target} TIMEOUT _timeout)
  get_test_property(${target} LABELS _labels)
  math(EXPR _last "${shards} - 1")
  foreach(_index RANGE 1 ${_last})
    add_test(NAME ${target}_shard${_index} COMMAND ${target})
    set_tests_properties(${target}_shard${_index} PROPERTIES LABELS "${_labels}" TIMEOUT ${_timeout}
      ENVIRONMENT "${_environment};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${_index}")
  endforeach()
  set_tests_properties(${target} PROPERTIES
    ENVIRONMENT "${_environment};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=0")
endfunction()

# lumora_test(<target> LIBS ... [SOURCES ...] [LABEL <label>] [GUI] [XCB] [SHARDS <n>])
# One GoogleTest executable from every .cpp of the calling folder, run by CTest with a label.
# The shared main gives each run its own temporary $LUMORA_HOME; GUI makes it a QApplication
# on the offscreen platform; XCB makes it one on X11, CTest running it on an Xvfb display of
# its own (tests/support/OwnDisplay.sh); run by hand without a display it falls back to offscreen.
# SHARDS runs the program as that many tests, each with its share of the cases.
function(lumora_test target)
  cmake_parse_arguments(ARG "GUI;XCB" "LABEL;TIMEOUT;SHARDS" "SOURCES;LIBS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_executable(${target} ${_sources} ${ARG_SOURCES})
  if(NOT TARGET LumoraTestPch)
    _lumora_test_common()
  endif()
  set(_platform "QT_QPA_PLATFORM=offscreen;")
  if(ARG_XCB)
    target_link_libraries(${target} PRIVATE LumoraTestMainXcb)
    set(_platform "")
    # Every run of the program (its suites split into several tests too) on a display of its
    # own, so that interface programs need not wait for each other.
    set(_own_display "${CMAKE_SOURCE_DIR}/tests/support/OwnDisplay.sh")
    if(CMAKE_VERSION VERSION_LESS 3.29)
      set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${_own_display}")
    else()
      set_target_properties(${target} PROPERTIES TEST_LAUNCHER "${_own_display}")
    endif()
  elseif(ARG_GUI)
    target_link_libraries(${target} PRIVATE LumoraTestMainGui)
  else()
    target_link_libraries(${target} PRIVATE LumoraTestMain)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} LumoraTestCommon)
  target_precompile_headers(${target} REUSE_FROM LumoraTestPch)
  _lumora_without_pch(${_sources} ${ARG_SOURCES})
  if(NOT ARG_LABEL)
    set(ARG_LABEL ${target})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES
    LABELS "${ARG_LABEL}"
    TIMEOUT ${ARG_TIMEOUT}
    # Each program its own settings root: programs run side by side and must not share
    # folder lists, databases or caches with each other or with the user's own.
    ENVIRONMENT "${_platform}LUMORA_FIXTURES=${LUMORA_FIXTURES_DIR};LUMORA_RESOURCES=${LUMORA_RESOURCES_DIR};LUMORA_HOME=${CMAKE_BINARY_DIR}/test-homes/${target}")
  if(ARG_SHARDS GREATER 1)
    # (A deferred call reads variables when it runs, hence the values written into its code.)
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _lumora_shard_test ${target} ${ARG_SHARDS})")
  endif()
endfunction()

# lumora_benchmark(<target> SOURCES ... LIBS ...)
function(lumora_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${target} ${ARG_SOURCES})
  if(NOT TARGET LumoraBenchPch)
    # As for the tests: one Qt module set, so one precompiled header serves every benchmark.
    add_library(LumoraBenchCommon INTERFACE)
    target_link_libraries(LumoraBenchCommon INTERFACE Qt6::Core Qt6::Gui Qt6::Widgets Qt6::Network
      Qt6::OpenGL Qt6::OpenGLWidgets Qt6::Multimedia Qt6::DBus Qt6::Xml Qt6::Svg benchmark::benchmark)
    file(WRITE "${CMAKE_BINARY_DIR}/LumoraBenchPch.cpp" "// The benchmarks' precompiled header is made here.\n")
    add_library(LumoraBenchPch OBJECT "${CMAKE_BINARY_DIR}/LumoraBenchPch.cpp")
    target_link_libraries(LumoraBenchPch PRIVATE LumoraBenchCommon)
    set_target_properties(LumoraBenchPch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(LumoraBenchPch PRIVATE -fPIE)
    target_precompile_headers(LumoraBenchPch PRIVATE ${LUMORA_PCH_CORE} ${LUMORA_PCH_GUI} ${LUMORA_PCH_WIDGETS}
      "$<${_cxx}:<benchmark/benchmark.h${_r}>")
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} LumoraBenchCommon)
  target_precompile_headers(${target} REUSE_FROM LumoraBenchPch)
  _lumora_without_pch(${ARG_SOURCES})
endfunction()
