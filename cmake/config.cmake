# Build-time configuration: the one place where the service's addresses and the
# updater's trust anchor are set. Override with -D on the cmake command line.
set(MURMELO_PRODUCTION_URL "https://talvora.example" CACHE STRING
  "Built-in service base address (an https origin with an empty path)")
set(MURMELO_PREVIEW_ORIGIN "https://preview.talvora.example" CACHE STRING
  "Origin of the service's preview deployment")
set(MURMELO_DEV_ORIGIN "http://localhost:3031" CACHE STRING
  "Local development origin")
set(MURMELO_UPDATER_ENDPOINT "https://talvora.example/downloads/latest.json" CACHE STRING
  "Release manifest address")
set(MURMELO_UPDATER_PUBKEY "" CACHE STRING
  "minisign public key (152 Base64 characters) that update packages must be signed with")
option(MURMELO_UPDATER_TEST_SETTINGS
  "Let MURMELO_UPDATER_ENDPOINT / MURMELO_UPDATER_PUBKEY and plain http to loopback steer the updater (test builds only)" OFF)
if(MURMELO_UPDATER_TEST_SETTINGS)
  set(MURMELO_UPDATER_TEST_SETTINGS_VALUE true)
else()
  set(MURMELO_UPDATER_TEST_SETTINGS_VALUE false)
endif()
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(MURMELO_UPDATER_PLATFORM "windows-x86_64")
else()
  set(MURMELO_UPDATER_PLATFORM "linux-x86_64")
endif()
set(MURMELO_GOOGLE_SIGN_IN_HOST "accounts.google.com" CACHE STRING
  "Host of Google's account sign-in pages, allowed in the main window")

# The Debian package (packaging/CMakeLists.txt); a copy installed by it is updated through the
# package manager, never by the program itself.
set(MURMELO_PACKAGE_NAME "murmelo-helper" CACHE STRING "Name of the Debian package")
set(MURMELO_RELEASE_DATE "2026-12-14" CACHE STRING
  "Release date of this version (YYYY-MM-DD), for the package's changelog and metainfo")
set(MURMELO_PACKAGE_MAINTAINER "murmelo_helper developers <dev@murmelo.example>" CACHE STRING
  "Maintainer field of the Debian package")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in
  ${CMAKE_BINARY_DIR}/generated/murmelo/build_config.h @ONLY)
