# The platform headers come in as system headers: their warnings are not the
# project's (older generations have unused parameters and implicit void *
# conversions in inline functions).
#
# Chooses the platform libraries: the router's libubox, libubus and libuci
# when they can be found (pkg-config or CMAKE_PREFIX_PATH), else the host
# stand-ins under host/. Either way the daemon links platform_ubox,
# platform_ubus and platform_uci.

set(_want ${STATIOND_PLATFORM})
if(_want STREQUAL "auto" OR _want STREQUAL "system")
  find_path(UBOX_INCLUDE_DIR libubox/uloop.h)
  find_path(UBUS_INCLUDE_DIR libubus.h)
  find_path(UCI_INCLUDE_DIR uci.h)
  find_library(UBOX_LIBRARY ubox)
  find_library(UBUS_LIBRARY ubus)
  find_library(UCI_LIBRARY uci)
  if(UBOX_INCLUDE_DIR AND UBUS_INCLUDE_DIR AND UCI_INCLUDE_DIR
     AND UBOX_LIBRARY AND UBUS_LIBRARY AND UCI_LIBRARY)
    set(_found TRUE)
  else()
    set(_found FALSE)
  endif()
  if(_want STREQUAL "system" AND NOT _found)
    message(FATAL_ERROR "STATIOND_PLATFORM=system but libubox/libubus/libuci were not all found")
  endif()
  if(_found)
    set(_want system)
  else()
    set(_want host)
  endif()
endif()

set(STATIOND_USING_HOST_PLATFORM OFF)
if(_want STREQUAL "system")
  message(STATUS "stationd: using the router's libubox, libubus and libuci (${UBUS_LIBRARY})")
  add_library(platform_ubox INTERFACE)
  target_include_directories(platform_ubox SYSTEM INTERFACE ${UBOX_INCLUDE_DIR})
  target_link_libraries(platform_ubox INTERFACE ${UBOX_LIBRARY})
  add_library(platform_ubus INTERFACE)
  target_include_directories(platform_ubus SYSTEM INTERFACE ${UBUS_INCLUDE_DIR})
  target_link_libraries(platform_ubus INTERFACE ${UBUS_LIBRARY} platform_ubox)
  add_library(platform_uci INTERFACE)
  target_include_directories(platform_uci SYSTEM INTERFACE ${UCI_INCLUDE_DIR})
  target_link_libraries(platform_uci INTERFACE ${UCI_LIBRARY})
elseif(_want STREQUAL "host")
  message(STATUS "stationd: using the host platform libraries under host/")
  set(STATIOND_USING_HOST_PLATFORM ON)
  add_subdirectory(${PROJECT_SOURCE_DIR}/host ${PROJECT_BINARY_DIR}/host)
else()
  message(FATAL_ERROR "STATIOND_PLATFORM must be auto, system or host")
endif()

# What the chosen platform's headers provide, where generations differ. Only
# compiled (the stand-in libraries are not built yet at configure time), and
# checked again at every configure, so that a changed platform or generation
# is never answered from the cache.
include(CheckCXXSourceCompiles)
function(stationd_platform_check var source)
  get_target_property(_ubox_dirs platform_ubox INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(_ubus_dirs platform_ubus INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(_uci_dirs platform_uci INTERFACE_INCLUDE_DIRECTORIES)
  set(_flags)
  foreach(dir ${_ubus_dirs} ${_ubox_dirs} ${_uci_dirs})
    string(APPEND _flags " -isystem ${dir}")
  endforeach()
  unset(${var} CACHE)
  set(CMAKE_REQUIRED_FLAGS "${_flags}")
  set(CMAKE_REQUIRED_QUIET ON)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  check_cxx_source_compiles("${source}" ${var})
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()
# uloop_timeout_remaining64 arrived in late 2021; where it exists the int
# uloop_timeout_remaining is deprecated.
stationd_platform_check(STATIOND_HAVE_ULOOP_TIMEOUT_REMAINING64 "
extern \"C\" {
#include <libubox/uloop.h>
}
long long left(struct uloop_timeout *t) { return uloop_timeout_remaining64(t); }")
if(STATIOND_HAVE_ULOOP_TIMEOUT_REMAINING64)
  add_compile_definitions(STATIOND_HAVE_ULOOP_TIMEOUT_REMAINING64=1)
endif()
# The double blobmsg type is missing from the oldest generation.
stationd_platform_check(STATIOND_HAVE_BLOBMSG_DOUBLE "
extern \"C\" {
#include <libubox/blobmsg.h>
}
int type() { return (int)BLOBMSG_TYPE_DOUBLE + (int)BLOB_ATTR_DOUBLE; }
double value(struct blob_attr *a) { return blobmsg_get_double(a); }")
# libuci's override directory arrived in 2025: a load by name reads the file
# there in place of the package file when it exists.
stationd_platform_check(STATIOND_HAVE_UCI_CONF2DIR "
extern \"C\" {
#include <uci.h>
}
int off(struct uci_context *ctx) { return ctx->conf2dir != 0 && uci_set_conf2dir(ctx, \"\"); }")
if(STATIOND_HAVE_UCI_CONF2DIR)
  add_compile_definitions(STATIOND_HAVE_UCI_CONF2DIR=1)
endif()
foreach(_have STATIOND_HAVE_ULOOP_TIMEOUT_REMAINING64 STATIOND_HAVE_BLOBMSG_DOUBLE STATIOND_HAVE_UCI_CONF2DIR)
  if(${_have})
    set(${_have}_TEXT yes)
  else()
    set(${_have}_TEXT no)
  endif()
endforeach()
message(STATUS "stationd: platform has uloop_timeout_remaining64: ${STATIOND_HAVE_ULOOP_TIMEOUT_REMAINING64_TEXT}, blobmsg doubles: ${STATIOND_HAVE_BLOBMSG_DOUBLE_TEXT}, uci override directory: ${STATIOND_HAVE_UCI_CONF2DIR_TEXT}")
