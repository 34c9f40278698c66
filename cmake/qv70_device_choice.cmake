# Every program of the tests, benchmarks and fuzzers links the device choice
# "none" (tests/support/no_system_devices.cpp), so none of them drives a
# scanner of the machine it runs on: qv70_check_device_choice(dir) walks dir
# and the folders below it that belong to the tree and stops the configure
# at a program of tests/ or bench/ that does not link it.
set(QV70_TESTS_DIR ${CMAKE_SOURCE_DIR}/tests)
set(QV70_BENCH_DIR ${CMAKE_SOURCE_DIR}/bench)
function(qv70_check_device_choice dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  cmake_path(IS_PREFIX QV70_TESTS_DIR ${dir} NORMALIZE in_tests)
  cmake_path(IS_PREFIX QV70_BENCH_DIR ${dir} NORMALIZE in_bench)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE" OR NOT (in_tests OR in_bench))
      continue()
    endif()
    # A program that makes the choice itself (the C front end, which links
    # no C++ object) says so with the property QV70_CHOOSES_NO_DEVICE.
    get_target_property(own_choice ${target} QV70_CHOOSES_NO_DEVICE)
    if(own_choice)
      continue()
    endif()
    get_target_property(libraries ${target} LINK_LIBRARIES)
    if(NOT "qv70_no_system_devices" IN_LIST libraries)
      message(FATAL_ERROR "${target} (${dir}) does not link qv70_no_system_devices: "
                          "a test, benchmark or fuzzer program must choose no system device")
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${subdir} NORMALIZE ours)
    if(ours)
      qv70_check_device_choice(${subdir})
    endif()
  endforeach()
endfunction()
