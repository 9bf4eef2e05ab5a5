find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)
# Tells the encoding of a subtitle file that is not UTF-8, as video players do.
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET librsvg-2.0 cairo)

# Standalone Asio is header-only; it is configured for every unit of the
# project at once by korvinta_options (CMakeLists.txt).
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(korvinta_asio INTERFACE)
target_include_directories(korvinta_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
target_link_libraries(korvinta_asio INTERFACE Threads::Threads)

# cpp-httplib: the loopback fakes of the tests.
# Its pkg-config file carries the defines the shared library was built with.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(korvinta_httplib INTERFACE)
target_link_libraries(korvinta_httplib INTERFACE PkgConfig::HTTPLIB Threads::Threads)
