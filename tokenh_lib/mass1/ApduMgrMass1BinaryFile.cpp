#include "tokenh_lib/mass1/ApduMgrMass1BinaryFile.h"

#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "util/ByteReader.h"
#include "util/ByteWriter.h"
#include "util/ErrorCodes.h"

namespace {
constexpr size_t kMaxRecord = 0xFFFF - 2;
}

ULONG CApduMgrMass1BinaryFile::LoadFile(ApduContext* ctx, uint16_t fid, std::vector<unsigned char>& out) {
    std::vector<unsigned char> head;
    ULONG rc = CApduMgrMass1::ReadBinary(ctx, fid, 0x00, 0, 2, head);
    if (rc != SAR_OK) return rc;
    uint16_t n = 0;
    if (!ByteReader(head).readU16BE(n)) return SAR_FAIL;
    return CApduMgrMass1::ReadBinary(ctx, fid, 0x00, 2, n, out);
}

ULONG CApduMgrMass1BinaryFile::SaveFile(ApduContext* ctx, uint16_t fid, const std::vector<unsigned char>& data,
                                        BYTE access1, BYTE access2) {
    // A record the pieces cannot reach is refused before the file is touched: the old record
    // stays as it is.
    if (data.size() > kMaxRecord || !CApduMgrMass1::PiecesFit(fid, 0x00, 2, data.size())) return SAR_INVALIDPARAMERR;
    const uint16_t n = static_cast<uint16_t>(data.size());
    const uint16_t size = static_cast<uint16_t>(n + 2);
    ULONG rc = CApduMgrMass1::SelectFile(ctx, fid);
    if (rc == SAR_FILE_NOT_EXIST) {
        rc = CApduMgrMass1::CreateFile_EF(ctx, fid, size, 0x28, access1, access2);
    } else if (rc == SAR_OK) {
        std::vector<unsigned char> head;
        rc = CApduMgrMass1::ReadBinary(ctx, fid, 0x00, 0, 2, head);
        uint16_t stored = 0;
        if (rc == SAR_OK && !ByteReader(head).readU16BE(stored)) rc = SAR_FAIL;
        // A length of 0xFFFF is no record's (a save in progress marks its files so): the file's
        // size is unknown, and it is made again.
        if (rc == SAR_OK && (stored < n || stored == 0xFFFF)) {
            rc = CApduMgrMass1::FileDelete(ctx, fid);
            if (rc == SAR_OK) rc = CApduMgrMass1::CreateFile_EF(ctx, fid, size, 0x28, access1, access2);
        }
    }
    if (rc != SAR_OK) return rc;
    // The data first, the length last: a write that fails midway leaves the old length in place,
    // never a new length over bytes of the old record.
    rc = CApduMgrMass1::UpdateBinary(ctx, fid, 0x00, 2, data);
    if (rc != SAR_OK) return rc;
    std::vector<unsigned char> length;
    ByteWriter(length).writeU16BE(n);
    return CApduMgrMass1::UpdateBinary(ctx, fid, 0x00, 0, length);
}

ULONG CApduMgrMass1BinaryFile::DeleFile(ApduContext* ctx, uint16_t fid) { return CApduMgrMass1::FileDelete(ctx, fid); }

ULONG CApduMgrMass1RSABase::RSA_TMP_Export(ApduContext* ctx, BYTE p1, BYTE le, std::vector<unsigned char>& out) {
    return CApduMgrMass1::Transmit_Apdu(ctx, {0xA0, 0x04, p1, 0x00, le}, out);
}

ULONG CApduMgrMass1RSABase::RSA_TMP_Import(ApduContext* ctx, BYTE p1, const std::vector<unsigned char>& data) {
    if (data.empty() || data.size() > 255) return SAR_INVALIDPARAMERR;
    return CApduMgrMass1::Transmit_Apdu(ctx, CApduMgrMass1::Command(0xA0, 0x84, p1, 0x00, data.data(), data.size()));
}
