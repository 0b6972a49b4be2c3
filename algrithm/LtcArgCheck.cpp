// LibTomCrypt reports an argument check that failed inside it through crypt_argchk. token-lib
// links a copy of its own of LibTomCrypt from the installed static archive (cmake/deps.cmake),
// whose crypt_argchk reaches the C library's stderr in a way a shared library cannot take; this
// one stands in its place and does what it does: the failed check on standard error, then abort.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <tomcrypt.h>

#include "util/StandardError.h"

void crypt_argchk(const char* v, const char* s, int d) {
    char report[512];
    const int n = std::snprintf(report, sizeof(report), "LTC_ARGCHK '%s' failure on line %d of file %s\n", v, d, s);
    if (n > 0) tokenlog::WriteToStandardError(report, std::min(static_cast<size_t>(n), sizeof(report) - 1));
    std::abort();
}
