#include "libPkcs11/Pkcs11_Result.h"

#include "util/ErrorCodes.h"

namespace {

// The codes of PKCS#11 v2.x run from CKR_OK to CKR_FUNCTION_REJECTED; the module makes no vendor
// code of its own.
constexpr CK_RV kLastPkcs11Code = CKR_FUNCTION_REJECTED;

}  // namespace

CK_RV P11Result(CK_RV rv) {
    // A named lock that could not be taken (its file cannot be opened) has a small number of its
    // own, which is no PKCS#11 code.
    if (rv == ERR_NAMED_LOCK_TIMEOUT) return CKR_FUNCTION_FAILED;
    if (rv <= kLastPkcs11Code) return rv;
    switch (rv) {
    case SAR_NOTSUPPORTYETERR: return CKR_FUNCTION_NOT_SUPPORTED;
    case SAR_UNKNOWNERR: return CKR_GENERAL_ERROR;
    case SAR_FILEERR:
    case SAR_READFILEERR:
    case SAR_WRITEFILEERR:
    case SAR_TIMEOUTERR:
    case SAR_GENRANDERR: return CKR_DEVICE_ERROR;
    case SAR_INVALIDPARAMERR:
    case SAR_NAMELENERR: return CKR_ARGUMENTS_BAD;
    case SAR_KEYUSAGEERR: return CKR_KEY_FUNCTION_NOT_PERMITTED;
    case SAR_MODULUSLENERR:
    case SAR_RSAMODULUSLENERR: return CKR_KEY_SIZE_RANGE;
    case SAR_NOTINITIALIZEERR: return CKR_OPERATION_NOT_INITIALIZED;
    case SAR_MEMORYERR: return CKR_HOST_MEMORY;
    case SAR_INDATALENERR:
    case SAR_MACLENERR:
    case SAR_INDATA_NOT_WHOLE_BLOCKS: return CKR_DATA_LEN_RANGE;
    case SAR_INDATAERR: return CKR_DATA_INVALID;
    case SAR_HASHNOTEQUALERR: return CKR_SIGNATURE_INVALID;
    case SAR_KEYNOTFOUNTERR: return CKR_KEY_HANDLE_INVALID;
    case SAR_NOTEXPORTERR: return CKR_KEY_UNEXTRACTABLE;
    case SAR_DECRYPTPADERR: return CKR_ENCRYPTED_DATA_INVALID;
    case SAR_BUFFER_TOO_SMALL: return CKR_BUFFER_TOO_SMALL;
    case SAR_KEYINFOTYPEERR: return CKR_KEY_TYPE_INCONSISTENT;
    case SAR_NOT_EVENTERR: return CKR_NO_EVENT;
    case SAR_DEVICE_REMOVED: return CKR_DEVICE_REMOVED;
    case SAR_PIN_INCORRECT: return CKR_PIN_INCORRECT;
    case SAR_PIN_LOCKED: return CKR_PIN_LOCKED;
    case SAR_PIN_INVALID: return CKR_PIN_INVALID;
    case SAR_PIN_LEN_RANGE: return CKR_PIN_LEN_RANGE;
    case SAR_USER_ALREADY_LOGGED_IN: return CKR_USER_ALREADY_LOGGED_IN;
    case SAR_USER_PIN_NOT_INITIALIZED: return CKR_USER_PIN_NOT_INITIALIZED;
    case SAR_USER_TYPE_INVALID: return CKR_USER_TYPE_INVALID;
    case SAR_USER_NOT_LOGGED_IN: return CKR_USER_NOT_LOGGED_IN;
    case SAR_NO_ROOM:
    case SAR_REACH_MAX_CONTAINER_COUNT: return CKR_DEVICE_MEMORY;
    default:
        // Another GM/T 0016 code fails the function. Anything else comes from the device: a family's
        // own code, a card's status word passed on unread, or a transport failure (a negative
        // number, such as -1 when the key's node cannot be opened).
        if ((rv & 0xFFFF0000u) == 0x0A000000u) return CKR_FUNCTION_FAILED;
        return CKR_DEVICE_ERROR;
    }
}
