// Status words and small transport codes to GM/T 0016 result codes.
#include "tokenh_lib/apdu/StatusWordMap.h"

#include <iterator>

#include "util/ErrorCodes.h"

namespace {

// One row of the lookup: a status word or small transport code, and the result code it becomes.
struct CodeMapping {
    unsigned long code;
    uint32_t result;
};

// CMDToSAR searches this table front to back. Each code appears once, so the order of the rows
// does not change any outcome. Codes 1 to 14 are the small transport codes, not status words.
constexpr CodeMapping kStatusWordTable[] = {
    {0x9000, SAR_OK},
    {0x6581, SAR_MEMORYERR},
    {0x6981, SAR_USER_NOT_LOGGED_IN},
    {0x6982, SAR_USER_NOT_LOGGED_IN},
    {0x6983, SAR_PIN_LOCKED},
    {0x6A82, SAR_FILE_NOT_EXIST},
    {0x6A83, SAR_FILE_NOT_EXIST},
    {0x6A84, SAR_NO_ROOM},
    {0x6A89, SAR_FILE_ALREADY_EXIST},
    {0x6A9B, SAR_KEYUSAGEERR},
    {0x6E02, 0x0A000033},  // a vendor code beyond the GM/T 0016 list
    {0x6900, SAR_FAIL},
    {0x6984, SAR_FAIL},
    {0x6986, SAR_FAIL},
    {0x6988, SAR_FAIL},
    {0x6A80, SAR_FAIL},
    {0x6A81, SAR_FAIL},
    {0x6A86, SAR_FAIL},
    {0x6A8B, SAR_FAIL},
    {0x6B00, SAR_FAIL},
    {0x6D00, SAR_FAIL},
    {0x6E00, SAR_FAIL},
    {0x6F00, SAR_FAIL},
    {1, SAR_FAIL},
    {2, SAR_INVALIDPARAMERR},
    {3, SAR_BUFFER_TOO_SMALL},
    {4, SAR_NOTSUPPORTYETERR},
    {5, SAR_FAIL},
    {6, SAR_FAIL},
    {7, SAR_OK},
    {8, SAR_FAIL},
    {9, SAR_FAIL},
    {10, SAR_FAIL},
    {11, SAR_MEMORYERR},
    {12, SAR_INVALIDHANDLEERR},
    {13, SAR_READFILEERR},
    {14, SAR_KEYNOTFOUNTERR},
};

// The Mass2 command groups interpret these per command; 6A8B means the application is missing.
constexpr unsigned long kPassedThroughByMass2[] = {0x6A89, 0x6A93, 0x6B00};

}  // namespace

// A linear search of the table. A code that is not in it, such as 0x63C2, is returned as its own
// value, so IsWrongPinStatus can still recognise it later.
uint32_t CMDToSAR(unsigned long code) {
    for (const CodeMapping& m : kStatusWordTable) {
        if (m.code == code) return m.result;
    }
    return static_cast<uint32_t>(code);
}

uint32_t CMDToSAR_2(unsigned long code) {
    // The pass-through list is checked first. So 0x6A89 comes back here as 0x6A89, where CMDToSAR
    // would give SAR_FILE_ALREADY_EXIST.
    for (unsigned long passed : kPassedThroughByMass2) {
        if (passed == code) return static_cast<uint32_t>(code);
    }
    // 0x6A8B becomes SAR_APPLICATION_NOT_EXISTS here instead of the table's SAR_FAIL.
    if (code == 0x6A8B) return SAR_APPLICATION_NOT_EXISTS;
    return CMDToSAR(code);
}

// The low four bits carry the tries left. For example, 0x63C3 masks to 0x63C0 and matches, but
// 0x63D0 does not.
bool IsWrongPinStatus(uint32_t rc) { return (rc & 0xFFFFFFF0u) == 0x63C0u; }

bool SecretRefused(uint32_t rc) {
    switch (rc) {
    case SAR_PIN_INCORRECT:
    case SAR_PIN_LOCKED:
    case SAR_INVALIDPARAMERR:
    case SAR_NOTSUPPORTYETERR:
    case SAR_INDATALENERR:
    case SAR_PIN_INVALID:
    case SAR_PIN_LEN_RANGE:
    case SAR_USER_TYPE_INVALID: return true;
    // A code outside the listed cases counts as refused only when it is a 63Cx wrong-PIN word.
    default: return IsWrongPinStatus(rc);
    }
}
