#pragma once
#include <cstdint>
#include <vector>

#include "tokenh_lib/device/ApduContext.h"
#include "tokenh_lib/mass1/Mass1Types.h"
#include "util/base_types.h"

// The command core of the Mass1 family. APDUs are composed as hexadecimal text and turned into
// bytes only at the exchange, which resends on 6Cxx, fetches on 61xx and maps the status word.
// On top of it: GET CHALLENGE in pieces, WRITE KEY in plain and secure-messaging form, EXTERNAL
// AUTHENTICATE, the reset, and the file commands. Stateless; every operation takes the device's
// ApduContext first and returns 0, a GM/T 0016 code, a transport code or a raw status word.
// Callers hold the device lock around multi-command sequences: the key consumes a challenge with
// the next command and keeps one current directory for all users.
class CApduMgrMass1 {
public:
    // Answer buffer offered to the transport for every exchange.
    static constexpr unsigned kAnswerCapacity = 512;

    // CLA INS P1 P2 Lc data, for 1 to 255 data bytes.
    static std::vector<unsigned char> Command(BYTE cla, BYTE ins, BYTE p1, BYTE p2, const BYTE* data, size_t n);
    // The same with P1 P2 given as one big-endian number.
    static std::vector<unsigned char> Command(BYTE cla, BYTE ins, uint16_t p1p2, const BYTE* data, size_t n);

    // --- exchange ---
    static ULONG TK_DevApdu(ApduContext* ctx, const char* text, unsigned char* answer, unsigned int* answerLength);
    static ULONG APDU_Send(ApduContext* ctx, const char* text, unsigned char* answer, unsigned int* answerLength);
    static ULONG Transmit(ApduContext* ctx, const unsigned char* apdu, unsigned int length, unsigned char* answer,
                          unsigned int* answerLength);
    static ULONG Transmit_Apdu(ApduContext* ctx, const std::vector<unsigned char>& apdu);
    static ULONG Transmit_Apdu(ApduContext* ctx, const std::vector<unsigned char>& apdu,
                               std::vector<unsigned char>& out);

    // --- security ---
    static ULONG GetChallenge(ApduContext* ctx, unsigned int n, _DATA_BLOB* blob);
    static ULONG KeyWrite(ApduContext* ctx, BYTE cla, BYTE p1, BYTE p2, const BYTE* header, unsigned int headerLength,
                          const char* keyText);
    // The room a key that KeyWrite installs (P1 01, 5-byte header) takes in its key file: its
    // record as the command carries it, the count byte, the header and the value (padded as
    // KeyWrite pads it). 0 for a key KeyWrite would refuse.
    static size_t KeyRoom(BYTE cla, const BYTE* header, const char* keyText);
    static ULONG Reset(ApduContext* ctx);
    static ULONG ExternalAuthentication(ApduContext* ctx, BYTE p2, const std::vector<unsigned char>& data);
    static ULONG ExternalAuthenticationEx(ApduContext* ctx, BYTE p2, const BYTE* data, unsigned int length);

    // --- files ---
    static ULONG SelectFile(ApduContext* ctx, uint16_t fid);
    static ULONG SelectFile(ApduContext* ctx, uint16_t fid, std::vector<unsigned char>& dfName);
    // SELECT FILE of a transparent file: ERR_DIRECTORY_AT_FILE_ID when a directory answers (the
    // key's current directory is that directory then, and the caller's has to be selected again).
    static ULONG SelectEF(ApduContext* ctx, uint16_t fid);
    static ULONG FileDeleteMF(ApduContext* ctx);
    static ULONG FileDelete(ApduContext* ctx, uint16_t fid);
    static ULONG FileDeleteApp(ApduContext* ctx, uint16_t dfId);
    static ULONG FileCreate(ApduContext* ctx, uint16_t fid, const BYTE* body, int bodyLength);
    static ULONG FileCreate(ApduContext* ctx, BYTE type, uint16_t fid, const BYTE* body, int bodyLength);
    static ULONG CreateFile_EF(ApduContext* ctx, uint16_t fid, uint16_t size, BYTE type, BYTE access1, BYTE access2);
    static ULONG ReadBinary(ApduContext* ctx, uint16_t p1p2, BYTE le, std::vector<unsigned char>& out);
    static ULONG ReadBinary(ApduContext* ctx, uint16_t id, BYTE mode, unsigned int offset, unsigned int length,
                            std::vector<unsigned char>& out);
    // Whether every 224-byte piece of `length` bytes from `offset` can be addressed in the mode.
    static bool PiecesFit(uint16_t id, BYTE mode, unsigned int offset, size_t length);
    static ULONG UpdateBinary(ApduContext* ctx, uint16_t p1p2, const BYTE* data, unsigned int length);
    static ULONG UpdateBinary(ApduContext* ctx, uint16_t id, BYTE mode, unsigned int offset,
                              const std::vector<unsigned char>& data);
    // The same on the transparent file selected last (no SELECT FILE sent): for several reads or
    // writes of one file in a row.
    static ULONG ReadCurrent(ApduContext* ctx, unsigned int offset, unsigned int length,
                             std::vector<unsigned char>& out);
    static ULONG UpdateCurrent(ApduContext* ctx, unsigned int offset, const std::vector<unsigned char>& data);
    // Whether `length` bytes go in one piece of the reads and updates above.
    static bool OneCommand(size_t length);
    // The right of the current directory's session: 0x22, 0x33 or 0x11 after the privilege file
    // 7, 8 or 6 could be read, 0xEF when none could. A read the key turns away for its security
    // state says the right is not held; any other failure of a read (another refusal, a transfer
    // failure) is answered as such (a code of the device layer): the state was not read.
    static ULONG GetDeviceRight(ApduContext* ctx);
    // Whether `right` is one of the rights above (not a failure of the read).
    static bool IsDeviceRight(ULONG right) { return right == 0x22 || right == 0x33 || right == 0x11 || right == 0xEF; }

private:
    static ULONG ReadPieces(ApduContext* ctx, uint16_t id, BYTE mode, bool select, unsigned int offset,
                            unsigned int length, std::vector<unsigned char>& out);
    static ULONG UpdatePieces(ApduContext* ctx, uint16_t id, BYTE mode, bool select, unsigned int offset,
                              const std::vector<unsigned char>& data);
};
