/*
 * Defines the module's initialisation flags and two helpers shared by the exported functions. One
 * builds the library information once, on the first request. The other turns the exception being
 * handled into a PKCS#11 result code.
 */
#include "libPkcs11/Pkcs11_Module.h"

#include <cstring>
#include <new>

#include "util/ErrorCodes.h"
#include "util/TextException.h"

std::atomic<bool> g_bInitialized{false};
std::atomic<unsigned> g_p11InitGeneration{0};

namespace {

template <size_t N>
void BlankPadded(CK_UTF8CHAR (&field)[N], const char* text) {
    // PKCS#11 text fields are fixed-width, blank-padded and not NUL-terminated. The text must fit
    // in N bytes.
    std::memset(field, ' ', N);
    std::memcpy(field, text, std::strlen(text));
}

CK_INFO MakeInfo() {
    CK_INFO info{};
    info.cryptokiVersion = {2, 1};
    BlankPadded(info.manufacturerID, "VORTAN PKCS11");
    info.flags = 0;
    BlankPadded(info.libraryDescription, "VORTAN Cryptki library");
    info.libraryVersion = {1, 0};
    return info;
}

}  // namespace

const CK_INFO& P11LibraryInfo() {
    // A function-local static is built once, and C++11 makes that first build thread-safe.
    static const CK_INFO info = MakeInfo();
    return info;
}

CK_RV P11ExceptionResult() {
    try {
        // This may only be called while an exception is being handled; with none active, the
        // rethrow calls std::terminate.
        throw;
    } catch (const CTextException&) {
        // What the object model does not offer.
        return CKR_FUNCTION_NOT_SUPPORTED;
    } catch (const std::bad_alloc&) {
        return CKR_HOST_MEMORY;
    } catch (const CP11Unloaded&) {
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    } catch (...) {
        return CKR_FUNCTION_FAILED;
    }
}
