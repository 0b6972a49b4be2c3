// The one mapping from the results of the module's work to what a PKCS#11 caller receives: every
// value comes out as a PKCS#11 code.
#include <gtest/gtest.h>

#include <new>

#include "libPkcs11/Pkcs11_Module.h"
#include "libPkcs11/Pkcs11_Result.h"
#include "util/ErrorCodes.h"
#include "util/TextException.h"

TEST(P11ResultCodes, EveryResultBecomesAPkcs11Code) {
    struct Row {
        const char* what;
        CK_RV in;
        CK_RV out;
    };
    // The two transport rows give negative ints in their unsigned 32-bit form. Each row's input is
    // mapped by P11Result and compared with the code a caller should receive.
    const Row rows[] = {
        {"success", CKR_OK, CKR_OK},
        {"a PKCS#11 code", CKR_PIN_INCORRECT, CKR_PIN_INCORRECT},
        {"the last PKCS#11 code", CKR_FUNCTION_REJECTED, CKR_FUNCTION_REJECTED},
        {"a GM/T 0016 code with a PKCS#11 meaning", SAR_PIN_LOCKED, CKR_PIN_LOCKED},
        {"not supported", SAR_NOTSUPPORTYETERR, CKR_FUNCTION_NOT_SUPPORTED},
        {"the key removed", SAR_DEVICE_REMOVED, CKR_DEVICE_REMOVED},
        {"another GM/T 0016 code", SAR_CONTAINER_NOT_EXISTS, CKR_FUNCTION_FAILED},
        {"a family's vendor code", ERR_CARD_ANSWER_MALFORMED, CKR_DEVICE_ERROR},
        {"a transport failure (-1)", 0xFFFFFFFFu, CKR_DEVICE_ERROR},
        {"a failed SCSI command (-EIO)", 0xFFFFFFFBu, CKR_DEVICE_ERROR},
        {"a card's status word passed on", 0x6A88, CKR_DEVICE_ERROR},
        {"a named lock not taken", ERR_NAMED_LOCK_TIMEOUT, CKR_FUNCTION_FAILED},
    };
    // The row's description is streamed into the failure message so the failing row is named.
    for (const Row& r : rows) EXPECT_EQ(r.out, P11Result(r.in)) << r.what;
}

// What an export answers for an exception its work let escape: a PKCS#11 code too.
TEST(P11ResultCodes, EveryEscapedExceptionBecomesAPkcs11Code) {
    struct Row {
        const char* what;
        void (*raise)();
        CK_RV out;
    };
    const Row rows[] = {
        {"not offered by the object model", [] { throw CTextException("not implement"); }, CKR_FUNCTION_NOT_SUPPORTED},
        {"out of memory", [] { throw std::bad_alloc(); }, CKR_HOST_MEMORY},
        {"the library unloaded", [] { throw CP11Unloaded(); }, CKR_CRYPTOKI_NOT_INITIALIZED},
        {"anything else", [] { throw 7; }, CKR_FUNCTION_FAILED},
    };
    for (const Row& r : rows) {
        // rv starts as CKR_OK. Every row expects a different code, so a raise that threw nothing
        // would fail its row.
        CK_RV rv = CKR_OK;
        try {
            r.raise();
        } catch (...) {
            // P11ExceptionResult is called inside the catch block, where the row's exception is
            // still the one being handled.
            rv = P11ExceptionResult();
        }
        EXPECT_EQ(r.out, rv) << r.what;
    }
}
