#pragma once
#include <cstddef>
#include <cstdint>

#include "util/base_types.h"

#pragma pack(push, 1)
// Buffer descriptor of the Mass1 challenge and PIN commands: on input `length` is the capacity of
// `data`, on output the number of bytes placed there.
struct _DATA_BLOB {
    uint32_t length;
    unsigned char* data;
};

// Token information record of a Mass1 key (122 bytes, short identifier 1 of the master file).
struct _YVK_TOKEN_INFO {
    char label[32];           // blank padded
    char manufacturerID[32];  // blank padded
    char model[16];           // blank padded
    char serialNumber[16];    // blank padded
    uint8_t flags[4];         // little-endian
    uint8_t maxPinLen;
    uint8_t minPinLen;
    uint8_t hardwareVersion[2];  // major, minor
    uint8_t firmwareVersion[2];
    uint8_t utcTime[16];
};

// One record of the application index (38 bytes; six of them in short identifier 2).
struct _YVK_APP_INFO {
    char name[16];      // NUL-terminated, zero-filled
    uint8_t state;      // 1 in use; 0 or 0xFF free
    uint8_t index;      // position of the record in the index
    uint8_t dfId[2];    // little-endian: 0x0100 + 0x1000 * index
    uint8_t kind[2];    // little-endian, 1
    char fixedText[8];  // "39517264"
    uint8_t reserved[8];
};
#pragma pack(pop)

static_assert(sizeof(_YVK_TOKEN_INFO) == 122, "token information layout");
static_assert(offsetof(_YVK_TOKEN_INFO, flags) == 96, "token information layout");
static_assert(offsetof(_YVK_TOKEN_INFO, hardwareVersion) == 102, "token information layout");
static_assert(offsetof(_YVK_TOKEN_INFO, utcTime) == 106, "token information layout");
static_assert(sizeof(_YVK_APP_INFO) == 38, "application record layout");
static_assert(offsetof(_YVK_APP_INFO, dfId) == 18, "application record layout");
static_assert(offsetof(_YVK_APP_INFO, fixedText) == 22, "application record layout");

// Layout constants of the Mass1 master file.
constexpr unsigned kMass1TokenInfoSize = 122;
constexpr unsigned kMass1AppRecordSize = 38;
constexpr unsigned kMass1AppCount = 6;
constexpr unsigned kMass1AppIndexSize = kMass1AppRecordSize * kMass1AppCount;  // 228
constexpr unsigned kMass1ObjIndexSize = 210;
constexpr uint16_t kMass1MfId = 0x3F00;
inline uint16_t Mass1DfIdOfSlot(unsigned slot) { return static_cast<uint16_t>(0x0100 + 0x1000 * slot); }
