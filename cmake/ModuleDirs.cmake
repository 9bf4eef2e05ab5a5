# korvinta_add_module_dirs(): adds every folder beside the calling
# CMakeLists.txt that has a CMakeLists.txt of its own (one module each),
# keeping to KORVINTA_ONLY_MODULES when that list is set.
macro(korvinta_add_module_dirs)
  file(GLOB _korvinta_dirs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_korvinta_dir ${_korvinta_dirs})
    get_filename_component(_korvinta_module ${_korvinta_dir} NAME)
    if(KORVINTA_ONLY_MODULES AND NOT _korvinta_module IN_LIST KORVINTA_ONLY_MODULES)
      continue()
    endif()
    if(IS_DIRECTORY ${_korvinta_dir} AND EXISTS ${_korvinta_dir}/CMakeLists.txt)
      add_subdirectory(${_korvinta_dir})
    endif()
  endforeach()
endmacro()
