# Firebird client headers (the OO API, <firebird/Interface.h>). Only headers: fbclient itself is
# loaded at run time. Included from src/CMakeLists.txt after bvdinst_core is defined.
#
# The cross build must not see the host's /usr/include, so the Firebird headers (which are
# platform-neutral) are staged into the build folder and only that copy is added.
set(BVDINST_FIREBIRD_HEADERS "/usr/include" CACHE PATH "Folder holding ibase.h and firebird/Interface.h")
if(NOT EXISTS "${BVDINST_FIREBIRD_HEADERS}/firebird/Interface.h" OR NOT EXISTS "${BVDINST_FIREBIRD_HEADERS}/ibase.h")
  message(FATAL_ERROR "Firebird client headers not found in ${BVDINST_FIREBIRD_HEADERS} (package firebird-dev)")
endif()

if(CMAKE_CROSSCOMPILING)
  set(_fb_stage "${CMAKE_BINARY_DIR}/firebird-include")
  file(MAKE_DIRECTORY "${_fb_stage}/firebird")
  file(GLOB _fb_headers "${BVDINST_FIREBIRD_HEADERS}/firebird/*.h")
  file(COPY ${_fb_headers} DESTINATION "${_fb_stage}/firebird")
  file(COPY "${BVDINST_FIREBIRD_HEADERS}/ibase.h" "${BVDINST_FIREBIRD_HEADERS}/iberror.h"
       DESTINATION "${_fb_stage}")
  target_include_directories(bvdinst_core SYSTEM PRIVATE "${_fb_stage}")
elseif(NOT BVDINST_FIREBIRD_HEADERS STREQUAL "/usr/include")
  target_include_directories(bvdinst_core SYSTEM PRIVATE "${BVDINST_FIREBIRD_HEADERS}")
endif()
