// Whether the address sanitizer checks this build (PELIXORN_ASAN 1 or 0):
// GCC says so with __SANITIZE_ADDRESS__, clang with
// __has_feature(address_sanitizer).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define PELIXORN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELIXORN_ASAN 1
#endif
#endif
#if !defined(PELIXORN_ASAN)
#define PELIXORN_ASAN 0
#endif

#if PELIXORN_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
