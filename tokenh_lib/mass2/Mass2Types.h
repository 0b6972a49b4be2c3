#pragma once
#include <cstddef>
#include <cstdint>

#include "util/base_types.h"

// The Mass2 card's own records. On the card every number is big-endian; the command that reads
// or writes a record converts the numbers, so in memory they are in host order.
#pragma pack(push, 1)

// Card information record: the 288-byte answer of GET DEVICE INFO.
struct Struct_cosDEVINFO {
    BYTE unused[2];
    BYTE version[2];  // record version: major, minor
    char manufacturer[64];
    char issuer[64];
    char label[32];
    char serialNumber[32];
    BYTE hwVersion[2];  // major, minor
    BYTE fwVersion[2];  // major, minor
    uint32_t algSymCap;
    uint32_t algAsymCap;
    uint32_t algHashCap;
    uint32_t devAuthAlgId;
    uint32_t totalSpace;
    uint32_t freeSpace;
    uint16_t maxDataLength;  // longest data part of one command
    uint16_t number226;
    uint16_t number228;
    BYTE raw230[2];  // not converted
    uint16_t number232;
    BYTE reserved[54];
};

// Application record: the data of CREATE APPLICATION.
struct Struct_cosAPPLICATIONINFO {
    char name[32];
    char adminPin[16];
    uint32_t adminPinRetryCount;
    char userPin[16];
    uint32_t userPinRetryCount;
    uint32_t createFileRights;
    BYTE param1;
    BYTE param2;
    uint16_t param3;
};

// Application status record: the answer of OPEN APPLICATION.
struct Struct_cosAPPLICATIONINFO_status {
    uint32_t number0;
    BYTE raw4[2];  // not converted
    uint16_t number6;
    uint16_t appId;  // the application argument of every later command of the application
};

// Container status record: the answer of GET CONTAINER INFO.
struct Struct_cosCONTAINERINFO_status {
    BYTE containerType;    // 0 no key pair, 1 RSA, 2 ECC
    uint32_t signKeyWord;  // non-zero: a signing key pair is present
    uint32_t exchKeyWord;  // non-zero: an exchange key pair is present
    BYTE signCertPresent;
    BYTE exchCertPresent;
};

#pragma pack(pop)

static_assert(sizeof(Struct_cosDEVINFO) == 288, "Struct_cosDEVINFO layout");
static_assert(offsetof(Struct_cosDEVINFO, label) == 132, "Struct_cosDEVINFO layout");
static_assert(offsetof(Struct_cosDEVINFO, serialNumber) == 164, "Struct_cosDEVINFO layout");
static_assert(offsetof(Struct_cosDEVINFO, hwVersion) == 196, "Struct_cosDEVINFO layout");
static_assert(offsetof(Struct_cosDEVINFO, algSymCap) == 200, "Struct_cosDEVINFO layout");
static_assert(offsetof(Struct_cosDEVINFO, maxDataLength) == 224, "Struct_cosDEVINFO layout");
static_assert(offsetof(Struct_cosDEVINFO, number232) == 232, "Struct_cosDEVINFO layout");
static_assert(sizeof(Struct_cosAPPLICATIONINFO) == 80, "Struct_cosAPPLICATIONINFO layout");
static_assert(offsetof(Struct_cosAPPLICATIONINFO, userPin) == 52, "Struct_cosAPPLICATIONINFO layout");
static_assert(offsetof(Struct_cosAPPLICATIONINFO, param1) == 76, "Struct_cosAPPLICATIONINFO layout");
static_assert(sizeof(Struct_cosAPPLICATIONINFO_status) == 10, "Struct_cosAPPLICATIONINFO_status layout");
static_assert(sizeof(Struct_cosCONTAINERINFO_status) == 11, "Struct_cosCONTAINERINFO_status layout");

// Card codes the commands see as status words passed through unchanged.
constexpr uint32_t kMass2SwExists = 0x6A89;
constexpr uint32_t kMass2SwNotFound = 0x6A93;
constexpr uint32_t kMass2SwWrongLength = 0x6B00;
constexpr uint32_t kMass2SwFileExists = 0x6A92;
// "Referenced data not found": the container or key a command names is not on the card.
constexpr uint32_t kMass2SwNoData = 0x6A88;

// The result for a container the card does not know (the next code after the GM/T 0016 list's
// container-count code).
constexpr uint32_t kMass2ContainerNotExist = 0x0A000034;
