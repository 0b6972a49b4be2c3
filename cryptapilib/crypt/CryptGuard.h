#pragma once
#include <new>

#include "util/ErrorCodes.h"
#include "util/TextException.h"

// Runs the work of a Crypt export and turns any exception into a result code, so that none
// crosses the interface: an operation a class does not offer (CTextException) is the
// not-supported code, exhausted memory the SKF memory code, anything else the unknown-error code.
template <class Work>
int CryptGuarded(Work&& work) noexcept {
    try {
        return static_cast<int>(work());
    } catch (const CTextException&) {
        return static_cast<int>(SAR_NOTSUPPORTYETERR);
    } catch (const std::bad_alloc&) {
        return static_cast<int>(SAR_MEMORYERR);
    } catch (...) {
        return static_cast<int>(SAR_UNKNOWNERR);
    }
}
