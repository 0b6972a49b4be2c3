#pragma once

// Points LibTomCrypt's big-number layer at LibTomMath (ltc_mp = ltm_desc). Called before every
// LibTomCrypt operation that needs big numbers; the first call does the work, once per process.
void LtcUseTomMath();
