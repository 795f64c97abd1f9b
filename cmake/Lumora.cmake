# lumora_library(<target> [SOURCES ...] [DEPS ...])
# A static library from every .cpp of the calling folder (plus SOURCES), included from the tree root.
function(lumora_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.c")
  file(GLOB _headers CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  add_library(${target} STATIC ${_sources} ${_headers} ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_BINARY_DIR}")
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# lumora_test(<target> LIBS ... [SOURCES ...] [LABEL <label>] [GUI] [XCB])
# One GoogleTest executable from every .cpp of the calling folder, run by CTest with a label.
# The shared main gives each run its own temporary $LUMORA_HOME; GUI makes it a QApplication
# on the offscreen platform; XCB makes it one on X11 whenever a display is set (Xvfb in
# scripts/test.sh), falling back to offscreen without one.
function(lumora_test target)
  cmake_parse_arguments(ARG "GUI;XCB" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  add_executable(${target} ${_sources} ${ARG_SOURCES})
  set(_platform "QT_QPA_PLATFORM=offscreen;")
  if(ARG_XCB)
    target_link_libraries(${target} PRIVATE LumoraTestMainXcb)
    set(_platform "")
  elseif(ARG_GUI)
    target_link_libraries(${target} PRIVATE LumoraTestMainGui)
  else()
    target_link_libraries(${target} PRIVATE LumoraTestMain)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock)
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
endfunction()

# lumora_benchmark(<target> SOURCES ... LIBS ...)
function(lumora_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark)
endfunction()
