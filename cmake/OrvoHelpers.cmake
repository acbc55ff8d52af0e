# orvo_test(NAME name LABELS unit|integration|slow SOURCES ... LIBS ...)
# One GoogleTest executable; each test case becomes a CTest test carrying the labels.
function(orvo_test)
  cmake_parse_arguments(T "" "NAME" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${T_NAME} PRIVATE
    ORVO_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared"
    ORVO_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data")
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${T_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()

# orvo_bench(NAME name SOURCES ... LIBS ... [SMOKE args...])
# With SMOKE, CTest also runs the benchmark once with those arguments (a tiny input, no
# timing asserted) so it keeps building and running between real measurements.
function(orvo_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS;SMOKE" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark Threads::Threads)
  target_compile_definitions(${B_NAME} PRIVATE ORVO_SHARED_DIR="${CMAKE_SOURCE_DIR}/../shared")
  if(B_SMOKE)
    add_test(NAME ${B_NAME}.smoke COMMAND ${B_NAME} ${B_SMOKE})
    set_tests_properties(${B_NAME}.smoke PROPERTIES LABELS "unit;bench" TIMEOUT 300)
  endif()
endfunction()

# Copies resource files flat into a bundle subfolder at build time.
function(orvo_bundle_files)
  cmake_parse_arguments(R "" "DEST" "FILES" ${ARGN})
  foreach(_f IN LISTS R_FILES)
    get_filename_component(_n ${_f} NAME)
    set(_out ${ORVO_BUNDLE_DIR}/${R_DEST}/${_n})
    add_custom_command(OUTPUT ${_out} COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_f} ${_out} DEPENDS ${_f})
    list(APPEND _outs ${_out})
  endforeach()
  string(MAKE_C_IDENTIFIER "bundle_${R_DEST}_${CMAKE_CURRENT_SOURCE_DIR}" _tgt)
  add_custom_target(${_tgt} ALL DEPENDS ${_outs})
endfunction()
