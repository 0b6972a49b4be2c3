#pragma once
#include <vector>

#include "tokenh_lib/device/ApduContext.h"
#include "tokenh_lib/mass1/Mass1Types.h"

// A byte string of any length (at most 65533 bytes) kept in a transparent file as a record: two
// bytes of length, big-endian, then the data. The file is created, or re-created larger, when the
// record does not fit; the data are written before the length. A save that fails midway can leave
// the file without its old record: a caller replacing a stored record keeps a copy of it first
// (the Mass1 object save's journal, StorageMass1.h). Callers hold the device lock.
class CApduMgrMass1BinaryFile {
public:
    ULONG LoadFile(ApduContext* ctx, uint16_t fid, std::vector<unsigned char>& out);
    ULONG SaveFile(ApduContext* ctx, uint16_t fid, const std::vector<unsigned char>& data, BYTE access1, BYTE access2);
    ULONG DeleFile(ApduContext* ctx, uint16_t fid);
};

// The components of the key's temporary RSA key slot, one per command (P1 names the component).
class CApduMgrMass1RSABase {
public:
    // A0 04 P1 00 Le; the answer data are appended.
    ULONG RSA_TMP_Export(ApduContext* ctx, BYTE p1, BYTE le, std::vector<unsigned char>& out);
    // A0 84 P1 00 Lc data (1 to 255 bytes).
    ULONG RSA_TMP_Import(ApduContext* ctx, BYTE p1, const std::vector<unsigned char>& data);
};
