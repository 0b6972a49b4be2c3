#pragma once
#include <cstdint>

// Result codes of the device, object and SKF layers (GM/T 0016). 0 is success.
enum : uint32_t {
    SAR_OK = 0x00000000,
    SAR_FAIL = 0x0A000001,
    SAR_UNKNOWNERR = 0x0A000002,
    SAR_NOTSUPPORTYETERR = 0x0A000003,
    SAR_FILEERR = 0x0A000004,
    SAR_INVALIDHANDLEERR = 0x0A000005,
    SAR_INVALIDPARAMERR = 0x0A000006,
    SAR_READFILEERR = 0x0A000007,
    SAR_WRITEFILEERR = 0x0A000008,
    SAR_NAMELENERR = 0x0A000009,
    SAR_KEYUSAGEERR = 0x0A00000A,
    SAR_MODULUSLENERR = 0x0A00000B,
    SAR_NOTINITIALIZEERR = 0x0A00000C,
    SAR_OBJERR = 0x0A00000D,
    SAR_MEMORYERR = 0x0A00000E,
    SAR_TIMEOUTERR = 0x0A00000F,
    SAR_INDATALENERR = 0x0A000010,
    SAR_INDATAERR = 0x0A000011,
    SAR_GENRANDERR = 0x0A000012,
    SAR_HASHOBJERR = 0x0A000013,
    SAR_HASHERR = 0x0A000014,
    SAR_GENRSAKEYERR = 0x0A000015,
    SAR_RSAMODULUSLENERR = 0x0A000016,
    SAR_CSPIMPRTPUBKEYERR = 0x0A000017,
    SAR_RSAENCERR = 0x0A000018,
    SAR_RSADECERR = 0x0A000019,
    SAR_HASHNOTEQUALERR = 0x0A00001A,
    SAR_KEYNOTFOUNTERR = 0x0A00001B,
    SAR_CERTNOTFOUNTERR = 0x0A00001C,
    SAR_NOTEXPORTERR = 0x0A00001D,
    SAR_DECRYPTPADERR = 0x0A00001E,
    SAR_MACLENERR = 0x0A00001F,
    SAR_BUFFER_TOO_SMALL = 0x0A000020,
    SAR_KEYINFOTYPEERR = 0x0A000021,
    SAR_NOT_EVENTERR = 0x0A000022,
    SAR_DEVICE_REMOVED = 0x0A000023,
    SAR_PIN_INCORRECT = 0x0A000024,
    SAR_PIN_LOCKED = 0x0A000025,
    SAR_PIN_INVALID = 0x0A000026,
    SAR_PIN_LEN_RANGE = 0x0A000027,
    SAR_USER_ALREADY_LOGGED_IN = 0x0A000028,
    SAR_USER_PIN_NOT_INITIALIZED = 0x0A000029,
    SAR_USER_TYPE_INVALID = 0x0A00002A,
    SAR_APPLICATION_NAME_INVALID = 0x0A00002B,
    SAR_APPLICATION_EXISTS = 0x0A00002C,
    SAR_USER_NOT_LOGGED_IN = 0x0A00002D,
    SAR_APPLICATION_NOT_EXISTS = 0x0A00002E,
    SAR_FILE_ALREADY_EXIST = 0x0A00002F,
    SAR_NO_ROOM = 0x0A000030,
    SAR_FILE_NOT_EXIST = 0x0A000031,
    SAR_REACH_MAX_CONTAINER_COUNT = 0x0A000032,
    // One-shot ECB or CBC encryption without padding of data that is not whole blocks.
    SAR_INDATA_NOT_WHOLE_BLOCKS = 0x0A000033,
    // Containers: none of that name in the application; one that someone besides its application
    // still holds.
    SAR_CONTAINER_NOT_EXISTS = 0x0A000034,
    SAR_CONTAINER_IN_USE = 0x0A000036,
};

// The PCIe slot transport has no device path.
constexpr uint32_t ERR_PCIE_NO_PATH = 0x8A000040;
// A card answer that is shorter than the bytes a command reads, announces more than its
// destination holds, or breaks its own layout (told apart from a card's plain failure).
constexpr uint32_t ERR_CARD_ANSWER_MALFORMED = 0x8A000041;
// The key's challenge or running digest that the call builds on belongs to another caller now
// (another caller's command reached the key since this caller's SKF_GenRandom or SKF_DigestInit):
// nothing was sent, so SKF_DevAuth spent none of the device key's tries.
constexpr uint32_t ERR_CARD_STATE_TAKEN = 0x8A000044;
// Mass1: a SELECT of a transparent file that a directory answered; the key's current directory
// is now that directory (someone made it where a file belongs). Never leaves the family's code.
constexpr uint32_t ERR_DIRECTORY_AT_FILE_ID = 0x8A000042;
// Mass1: a slot whose file identifiers hold files the caller may not delete (or directories):
// nothing of a new object can be made there. Never leaves the family's code.
constexpr uint32_t ERR_SLOT_TAKEN = 0x8A000043;
// A command that never reached the key, or whose answer never came back: the node could not be
// opened or the ioctl failed (-1), the SCSI layer reported the command failed (-EIO), the PCIe
// path is gone, or the key is known to be removed. The key's stored data was not read: such a
// failure says nothing about what the key holds.
inline bool IsTransferFailure(uint32_t rc) {
    return rc == 0xFFFFFFFFu || rc == 0xFFFFFFFBu || rc == ERR_PCIE_NO_PATH || rc == SAR_DEVICE_REMOVED;
}
// A named cross-process lock could not be taken (the value of EINTR).
constexpr uint32_t ERR_NAMED_LOCK_TIMEOUT = 4;
// SKF_VerifyPIN and SKF_CreateApplication: a missing PIN, and a PIN outside 6 to 16 characters
// (small numbers outside the GM/T 0016 range, passed through unchanged by the callers inside).
constexpr uint32_t SKF_PIN_MISSING = 0x000000A1;
constexpr uint32_t SKF_PIN_LENGTH_INVALID = 0x000000A2;
