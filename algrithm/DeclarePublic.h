#pragma once
// Where a value computed from a key's secret parts is public (the key's modulus and the lengths of
// its parts, the outcome of a check of what the caller handed in, the outcome of the result check,
// the result handed out), the code says so. A checker of constant-time code (valgrind's memcheck,
// run by a test that marks the secret parts undefined) then reports every other branch or memory
// index that depends on a secret, and none of these. Outside such a checker it costs a handful of
// instructions and changes nothing.
#include <cstddef>

#if defined(__has_include)
#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define TOKEN_HAVE_MEMCHECK 1
#endif
#endif

namespace mont {

inline void DeclarePublic(const void* p, size_t n) {
#if defined(TOKEN_HAVE_MEMCHECK)
    (void)VALGRIND_MAKE_MEM_DEFINED(p, n);
#else
    (void)p;
    (void)n;
#endif
}

}  // namespace mont
