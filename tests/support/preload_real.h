/* The shims' way to the function they stand in for: DECLARE_REAL(ret, name,
 * params...) gives get_name(), the next definition of `name` after the
 * shim's own (the C library's), looked up once. */
#pragma once
#include <dlfcn.h>

#define REAL(name) real_##name
#define DECLARE_REAL(ret, name, ...)                                            \
  static ret (*REAL(name))(__VA_ARGS__);                                        \
  static ret (*get_##name(void))(__VA_ARGS__) {                                 \
    if (!REAL(name)) REAL(name) = (ret(*)(__VA_ARGS__))dlsym(RTLD_NEXT, #name); \
    return REAL(name);                                                          \
  }
