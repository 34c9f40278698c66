# Compiler warnings, set on each target of this tree rather than on every
# directory: qv70_use_warnings(dir) walks dir and the folders below it that
# belong to the tree (not GoogleTest's sources in the cross build) and gives
# each target that compiles code -Wall -Wextra, and -Werror with QV70_WERROR.
set(QV70_WARNING_OPTIONS -Wall -Wextra)
if(QV70_WERROR)
  list(APPEND QV70_WARNING_OPTIONS -Werror)
endif()

function(qv70_use_warnings dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS ${QV70_WARNING_OPTIONS})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${subdir} NORMALIZE ours)
    if(ours)
      qv70_use_warnings(${subdir})
    endif()
  endforeach()
endfunction()
