# Build settings: addresses of outside services and downloads. The defaults are
# the real ones; a test build can also move them to loopback through the
# environment (see src/common/build_settings.hpp).
set(KORVINTA_APP_VERSION "0.1.0" CACHE STRING "Application version")
set(KORVINTA_SITE_HOSTS "youtube.com,www.youtube.com,m.youtube.com,music.youtube.com,youtu.be,www.youtube-nocookie.com,youtube-nocookie.com"
    CACHE STRING "Accepted video-site hosts, comma-separated")
set(KORVINTA_PROXY_CHECK_URL "https://www.youtube.com/generate_204" CACHE STRING "Address fetched by the proxy test")
set(KORVINTA_ACCOUNT_BASE_URL "https://norquill.com" CACHE STRING "Base address of the account service")

configure_file(${CMAKE_SOURCE_DIR}/src/common/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/common/build_settings_values.hpp @ONLY)
