# korvinta_embed(<target> FILE <file> NAMESPACE <namespace> FUNCTION <name>)
#   Carries the file's bytes in <target>: defines
#   `std::string_view <namespace>::<name>()` (declare it in the module's header).
#   Used for the built-in logo and the voice environment's Python scripts.
#
# korvinta_embed(<target> DIRECTORY <folder> NAMESPACE <namespace> FUNCTION <name>
#                [DEPENDS <files>...])
#   Carries every file below the folder, Brotli-compressed: defines
#   `std::span<const korvinta::platform::EmbeddedAsset> <namespace>::<name>()`.
#   DEPENDS names what makes the folder (the page's build). Used for the page.
#
# The generated source is rebuilt whenever its input changes.
add_executable(korvinta_embed_files ${CMAKE_SOURCE_DIR}/build-tools/embed_files.cpp)
target_link_libraries(korvinta_embed_files PRIVATE PkgConfig::BROTLI)

function(korvinta_embed target)
  cmake_parse_arguments(E "" "FILE;DIRECTORY;NAMESPACE;FUNCTION" "DEPENDS" ${ARGN})
  if(NOT E_NAMESPACE OR NOT E_FUNCTION OR (NOT E_FILE AND NOT E_DIRECTORY))
    message(FATAL_ERROR "korvinta_embed(${target}): give FILE or DIRECTORY, NAMESPACE and FUNCTION")
  endif()
  set(output ${CMAKE_BINARY_DIR}/generated/embedded/${target}_${E_FUNCTION}.cpp)
  if(E_FILE)
    get_filename_component(input ${E_FILE} ABSOLUTE)
    set(mode file)
    set(depends ${input})
  else()
    get_filename_component(input ${E_DIRECTORY} ABSOLUTE)
    set(mode directory)
    set(depends ${E_DEPENDS})
  endif()
  get_filename_component(name ${input} NAME)
  add_custom_command(
    OUTPUT ${output}
    COMMAND korvinta_embed_files ${mode} ${input} ${output} ${E_NAMESPACE} ${E_FUNCTION}
    DEPENDS korvinta_embed_files ${depends}
    COMMENT "Embedding ${name} as ${E_NAMESPACE}::${E_FUNCTION}"
    VERBATIM)
  # Compiled on its own: every such file names its bytes alike, and a file of
  # megabytes of numbers has nothing to share with the module's code.
  set_source_files_properties(${output} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE ${output})
endfunction()
