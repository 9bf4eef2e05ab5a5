# Build settings: addresses of outside services and downloads. The defaults are
# the real ones; a test build can also move them to loopback through the
# environment (see src/common/build_settings.hpp).

# The application's version is the project's (CMakeLists.txt): the one place
# it is written. The program reads it as build::kAppVersion (the window's
# context, the HTTP user agent, the account's appVersion), the Debian package
# as PROJECT_VERSION.

set(KORVINTA_SITE_HOSTS "youtube.com,www.youtube.com,m.youtube.com,music.youtube.com,youtu.be,www.youtube-nocookie.com,youtube-nocookie.com"
    CACHE STRING "Accepted video-site hosts, comma-separated")
set(KORVINTA_PROXY_CHECK_URL "https://www.youtube.com/generate_204" CACHE STRING "Address fetched by the proxy test")
# The account service's web site (https://, no path) and the name its messages
# show for it. Empty: this build has no account service, and every account
# request fails at once saying so.
set(KORVINTA_ACCOUNT_BASE_URL "" CACHE STRING "Base address of the account service's web site")
set(KORVINTA_ACCOUNT_SITE_NAME "" CACHE STRING "Name of the account service's site in messages (empty: its host)")

configure_file(${CMAKE_SOURCE_DIR}/src/common/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/common/build_settings_values.hpp @ONLY)
