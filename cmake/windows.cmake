# The Windows program, cross-built with mingw-w64: Unicode Win32, a static runtime so the .exe
# needs only system DLLs, the libraries from tools/windows-deps.sh, and tests run under Wine.
# Asked on every configure (about a second once built), so a new Debian version or recipe is
# picked up; the environment variable MURMELO_WINDOWS_DEPS names a prefix made elsewhere.
if(DEFINED ENV{MURMELO_WINDOWS_DEPS})
  set(MURMELO_WINDOWS_DEPS "$ENV{MURMELO_WINDOWS_DEPS}")
else()
  message(STATUS "Preparing the Windows libraries (tools/windows-deps.sh; cached after the first run)")
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/tools/windows-deps.sh --quiet
    OUTPUT_VARIABLE MURMELO_WINDOWS_DEPS RESULT_VARIABLE deps_result OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT deps_result EQUAL 0)
    message(FATAL_ERROR "tools/windows-deps.sh failed (${deps_result})")
  endif()
endif()
if(NOT IS_DIRECTORY "${MURMELO_WINDOWS_DEPS}/lib/pkgconfig")
  message(FATAL_ERROR "No Windows libraries in '${MURMELO_WINDOWS_DEPS}'")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${MURMELO_WINDOWS_DEPS})
set(ENV{PKG_CONFIG_LIBDIR} "${MURMELO_WINDOWS_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(PKG_CONFIG_ARGN --static)

# Only the headers of nlohmann are in the prefix: Debian's package configuration would put
# /usr/include on the cross compiler's path.
set(nlohmann_dir ${CMAKE_BINARY_DIR}/windows-packages/nlohmann_json)
file(WRITE ${nlohmann_dir}/nlohmann_jsonConfig.cmake "
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES \"${MURMELO_WINDOWS_DEPS}/include\")
endif()
")
file(STRINGS ${MURMELO_WINDOWS_DEPS}/lib/pkgconfig/nlohmann_json.pc nlohmann_version_line REGEX "^Version:")
string(REGEX REPLACE "^Version: *" "" nlohmann_version "${nlohmann_version_line}")
file(WRITE ${nlohmann_dir}/nlohmann_jsonConfigVersion.cmake "
set(PACKAGE_VERSION ${nlohmann_version})
if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
  set(PACKAGE_VERSION_COMPATIBLE FALSE)
else()
  set(PACKAGE_VERSION_COMPATIBLE TRUE)
endif()
")
set(nlohmann_json_DIR ${nlohmann_dir} CACHE PATH "" FORCE)

add_compile_definitions(UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN _WIN32_WINNT=0x0A00)
add_link_options(-static -static-libgcc -static-libstdc++)

# Every program the build or the tests run goes through Wine, in a prefix of this build's own.
set(MURMELO_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/tools/wine_run.sh ${MURMELO_WINE_PREFIX})
