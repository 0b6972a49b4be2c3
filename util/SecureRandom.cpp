/*
 * Fills the buffer from getrandom, retrying after signal interruptions and continuing after short
 * reads until every byte is written.
 */
#include "util/SecureRandom.h"

#include <sys/random.h>
#include <cerrno>

bool SecureRandomFill(void* out, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        ssize_t got = getrandom(p, n, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}
