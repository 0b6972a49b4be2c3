#pragma once

// Points LibTomCrypt's big-number layer at LibTomMath (ltc_mp = ltm_desc). Called before every
// LibTomCrypt operation that needs big numbers; the first call does the work, once per process.
// In token-lib this is the library's own copy of LibTomCrypt (cmake/deps.cmake): a program that
// uses LibTomCrypt itself keeps its own ltc_mp, whatever it set it to.
void LtcUseTomMath();
