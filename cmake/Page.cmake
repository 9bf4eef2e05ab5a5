# The page: built with Vite from frontend/ and compressed into the program.
set(KORVINTA_PAGE_DIST "${CMAKE_BINARY_DIR}/page-dist" CACHE INTERNAL "The built page")
set(page_dir "${CMAKE_SOURCE_DIR}/frontend")
file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS
     ${page_dir}/src/* ${page_dir}/public/* ${page_dir}/index.html ${page_dir}/package.json
     ${page_dir}/package-lock.json ${page_dir}/vite.config.* ${page_dir}/tsconfig*.json)

# The page names the account service's site as the back end's messages do:
# the configured name, else the host of its address.
set(page_site_name "${KORVINTA_ACCOUNT_SITE_NAME}")
if(page_site_name STREQUAL "" AND KORVINTA_ACCOUNT_BASE_URL MATCHES "^[a-z]+://([^/:]+)")
  set(page_site_name "${CMAKE_MATCH_1}")
endif()

# Vite compiles the page without checking its types: scripts/check does
# that once (tsc), and each kind built here would do it again.
#
# The window's icon is the page's mark drawn once here (render_svg, beside the
# logo rasteriser), so that the window never rasterises the SVG while it
# starts; it travels with the page's files.
find_program(NPM_EXECUTABLE npm REQUIRED)
add_custom_command(
  OUTPUT ${KORVINTA_PAGE_DIST}/index.html
  COMMAND ${CMAKE_COMMAND} -E echo "Building the page"
  COMMAND ${CMAKE_COMMAND} -E env "VITE_KORVINTA_ACCOUNT_SITE_NAME=${page_site_name}"
          ${NPM_EXECUTABLE} exec --no -- vite build --outDir ${KORVINTA_PAGE_DIST} --emptyOutDir --logLevel warn
  COMMAND render_svg ${page_dir}/public/logo.svg 128 128 ${KORVINTA_PAGE_DIST}/window-icon.png
  WORKING_DIRECTORY ${page_dir}
  DEPENDS ${page_inputs} render_svg
  VERBATIM)

add_library(korvinta_assets STATIC)
target_link_libraries(korvinta_assets PUBLIC korvinta_platform)
korvinta_embed(korvinta_assets DIRECTORY ${KORVINTA_PAGE_DIST} NAMESPACE korvinta::platform FUNCTION embedded_assets
               DEPENDS ${KORVINTA_PAGE_DIST}/index.html ${page_inputs})
