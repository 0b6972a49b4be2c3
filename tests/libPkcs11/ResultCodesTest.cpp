// The one mapping from the results of the module's work to what a PKCS#11 caller receives: every
// value comes out as a PKCS#11 code.
#include <gtest/gtest.h>

#include "libPkcs11/Pkcs11_Result.h"
#include "util/ErrorCodes.h"

TEST(P11ResultCodes, EveryResultBecomesAPkcs11Code) {
    struct Row {
        const char* what;
        CK_RV in;
        CK_RV out;
    };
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
    for (const Row& r : rows) EXPECT_EQ(r.out, P11Result(r.in)) << r.what;
}
