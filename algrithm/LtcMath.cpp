/*
 * Selects LibTomMath as LibTomCrypt's big-number backend, once per process.
 */
#include "algrithm/LtcMath.h"

#include <mutex>

#include <tomcrypt.h>

void LtcUseTomMath() {
    static std::once_flag once;
    std::call_once(once, [] { ltc_mp = ltm_desc; });
}
