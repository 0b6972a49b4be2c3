// File commands of the Mass1 command core: select, create and delete files and directories,
// read and update transparent files in 224-byte pieces, and probe the session's right.
#include <cstring>

#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "util/ByteReader.h"
#include "util/ByteWriter.h"
#include "util/ErrorCodes.h"

namespace {

constexpr unsigned kPiece = 224;

bool ByShortId(BYTE mode) { return (mode & 0xC0) != 0; }

// P1P2 of every piece of a piecewise read or update, from the addressing mode: by short
// identifier the offset lives in P2 alone (0..255); by identifier it must stay below 0x8000, or
// it would set the short-identifier flag. Offsets that do not fit are refused, never folded into
// P1.
bool PieceAddress(uint16_t id, BYTE mode, unsigned int offset, uint16_t& p1p2) {
    if (ByShortId(mode)) {
        if (id > 0x3F || offset > 0xFF) return false;
        p1p2 = static_cast<uint16_t>((((mode & 0xC0) | id) << 8) | offset);
    } else {
        if (offset > 0x7FFF) return false;
        p1p2 = static_cast<uint16_t>(offset);
    }
    return true;
}

using Bytes = std::vector<unsigned char>;

// CLA INS, then P1 P2 as one big-endian number.
Bytes Head(BYTE cla, BYTE ins, uint16_t p1p2) {
    Bytes apdu{cla, ins};
    ByteWriter(apdu).writeU16BE(p1p2);
    return apdu;
}

// The header, then a file identifier as the two data bytes.
Bytes WithFileId(Bytes apdu, uint16_t fid) {
    ByteWriter w(apdu);
    w.writeU8(0x02);
    w.writeU16BE(fid);
    return apdu;
}

}  // namespace

ULONG CApduMgrMass1::SelectFile(ApduContext* ctx, uint16_t fid) {
    std::vector<unsigned char> ignored;
    return SelectFile(ctx, fid, ignored);
}

ULONG CApduMgrMass1::SelectFile(ApduContext* ctx, uint16_t fid, std::vector<unsigned char>& dfName) {
    std::vector<unsigned char> answer;
    ULONG rc = Transmit_Apdu(ctx, WithFileId(Head(0x00, 0xA4, 0x0000), fid), answer);
    if (rc != SAR_OK) return rc;
    // Byte 3 of the control information is the length of the name that starts at byte 4.
    ByteReader r(answer);
    BYTE n = 0;
    if (r.skip(3) && r.readU8(n)) r.readBytes(dfName, n < r.remaining() ? n : r.remaining());
    return SAR_OK;
}

ULONG CApduMgrMass1::SelectEF(ApduContext* ctx, uint16_t fid) {
    std::vector<unsigned char> answer;
    ULONG rc = Transmit_Apdu(ctx, WithFileId(Head(0x00, 0xA4, 0x0000), fid), answer);
    if (rc != SAR_OK) return rc;
    // A directory answers with its control information: 6F, a length, then its name (84).
    ByteReader r(answer);
    BYTE tag = 0, nameTag = 0;
    if (r.readU8(tag) && tag == 0x6F && r.skip(1) && r.readU8(nameTag) && nameTag == 0x84)
        return ERR_DIRECTORY_AT_FILE_ID;
    return SAR_OK;
}

ULONG CApduMgrMass1::FileDeleteMF(ApduContext* ctx) { return Transmit_Apdu(ctx, {0x80, 0x0E, 0x00, 0x00, 0x00}); }

ULONG CApduMgrMass1::FileDelete(ApduContext* ctx, uint16_t fid) {
    return Transmit_Apdu(ctx, WithFileId(Head(0x80, 0xEE, 0x0001), fid));
}

ULONG CApduMgrMass1::FileDeleteApp(ApduContext* ctx, uint16_t dfId) {
    if (dfId == 0x3F00) return FileDeleteMF(ctx);
    return Transmit_Apdu(ctx, WithFileId(Head(0x80, 0xEE, 0x0000), dfId));
}

ULONG CApduMgrMass1::FileCreate(ApduContext* ctx, uint16_t fid, const BYTE* body, int bodyLength) {
    if (!body || bodyLength <= 0 || bodyLength > 255) return SAR_INVALIDPARAMERR;
    return Transmit_Apdu(ctx, Command(0x80, 0xE0, fid, body, static_cast<size_t>(bodyLength)));
}

ULONG CApduMgrMass1::FileCreate(ApduContext* ctx, BYTE type, uint16_t fid, const BYTE* body, int bodyLength) {
    int want = 0;
    switch (type) {
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x3F: want = 7; break;
    case 0x38: want = fid == 0x3F00 ? 13 : 23; break;
    default: return SAR_INVALIDPARAMERR;
    }
    if (bodyLength != want) return SAR_INVALIDPARAMERR;
    return FileCreate(ctx, fid, body, bodyLength);
}

ULONG CApduMgrMass1::CreateFile_EF(ApduContext* ctx, uint16_t fid, uint16_t size, BYTE type, BYTE access1,
                                   BYTE access2) {
    // Type, size, the two rights, two bytes of zeros.
    BYTE body[7] = {};
    ByteWriter w(body, sizeof(body));
    w.writeU8(type);
    w.writeU16BE(size);
    w.writeU8(access1);
    w.writeU8(access2);
    return FileCreate(ctx, type, fid, body, sizeof(body));
}

ULONG CApduMgrMass1::ReadBinary(ApduContext* ctx, uint16_t p1p2, BYTE le, std::vector<unsigned char>& out) {
    Bytes apdu = Head(0x00, 0xB0, p1p2);
    ByteWriter(apdu).writeU8(le);
    return Transmit_Apdu(ctx, apdu, out);
}

ULONG CApduMgrMass1::ReadBinary(ApduContext* ctx, uint16_t id, BYTE mode, unsigned int offset, unsigned int length,
                                std::vector<unsigned char>& out) {
    return ReadPieces(ctx, id, mode, true, offset, length, out);
}

ULONG CApduMgrMass1::ReadCurrent(ApduContext* ctx, unsigned int offset, unsigned int length,
                                 std::vector<unsigned char>& out) {
    return ReadPieces(ctx, 0, 0x00, false, offset, length, out);
}

ULONG CApduMgrMass1::ReadPieces(ApduContext* ctx, uint16_t id, BYTE mode, bool select, unsigned int offset,
                                unsigned int length, std::vector<unsigned char>& out) {
    // The commands, as (offset, length) pairs; the rest r is read as r - 1 and 1 bytes when its
    // low six bits are 0x3B.
    std::vector<std::pair<unsigned, unsigned>> reads;
    unsigned whole = length / kPiece, rest = length % kPiece;
    for (unsigned i = 0; i < whole; ++i) reads.emplace_back(offset + kPiece * i, kPiece);
    unsigned at = offset + kPiece * whole;
    if (rest && (rest & 0x3F) == 0x3B) {
        reads.emplace_back(at, rest - 1);
        reads.emplace_back(at + rest - 1, 1);
    } else if (rest) {
        reads.emplace_back(at, rest);
    }
    std::vector<uint16_t> addr;
    for (auto& r : reads) {
        uint16_t p1p2;
        if (!PieceAddress(id, mode, r.first, p1p2)) return SAR_INVALIDPARAMERR;
        addr.push_back(p1p2);
    }
    if (select && !ByShortId(mode)) {
        ULONG rc = SelectEF(ctx, id);
        if (rc != SAR_OK) return rc;
    }
    for (size_t i = 0; i < reads.size(); ++i) {
        const size_t before = out.size();
        ULONG rc = ReadBinary(ctx, addr[i], static_cast<BYTE>(reads[i].second), out);
        if (rc != SAR_OK) return rc;
        // A piece shorter than asked would shift every byte read after it, or end the content early.
        if (out.size() - before != reads[i].second) return SAR_FAIL;
    }
    return SAR_OK;
}

bool CApduMgrMass1::OneCommand(size_t length) { return length <= kPiece; }

bool CApduMgrMass1::PiecesFit(uint16_t id, BYTE mode, unsigned int offset, size_t length) {
    uint16_t p1p2;
    for (size_t done = 0; done < length; done += kPiece)
        if (!PieceAddress(id, mode, offset + static_cast<unsigned>(done), p1p2)) return false;
    return true;
}

ULONG CApduMgrMass1::UpdateBinary(ApduContext* ctx, uint16_t p1p2, const BYTE* data, unsigned int length) {
    if (!data || length == 0 || length > 255) return SAR_INVALIDPARAMERR;
    return Transmit_Apdu(ctx, Command(0x00, 0xD6, p1p2, data, length));
}

ULONG CApduMgrMass1::UpdateBinary(ApduContext* ctx, uint16_t id, BYTE mode, unsigned int offset,
                                  const std::vector<unsigned char>& data) {
    return UpdatePieces(ctx, id, mode, true, offset, data);
}

ULONG CApduMgrMass1::UpdateCurrent(ApduContext* ctx, unsigned int offset, const std::vector<unsigned char>& data) {
    return UpdatePieces(ctx, 0, 0x00, false, offset, data);
}

ULONG CApduMgrMass1::UpdatePieces(ApduContext* ctx, uint16_t id, BYTE mode, bool select, unsigned int offset,
                                  const std::vector<unsigned char>& data) {
    if (data.empty()) return SAR_OK;
    std::vector<uint16_t> addr;
    for (size_t done = 0; done < data.size(); done += kPiece) {
        uint16_t p1p2;
        if (!PieceAddress(id, mode, offset + static_cast<unsigned>(done), p1p2)) return SAR_INVALIDPARAMERR;
        addr.push_back(p1p2);
    }
    if (select && !ByShortId(mode)) {
        ULONG rc = SelectEF(ctx, id);
        if (rc != SAR_OK) return rc;
    }
    for (size_t i = 0; i < addr.size(); ++i) {
        size_t from = i * kPiece;
        size_t n = data.size() - from < kPiece ? data.size() - from : kPiece;
        ULONG rc = UpdateBinary(ctx, addr[i], data.data() + from, static_cast<unsigned>(n));
        if (rc != SAR_OK) return rc;
    }
    return SAR_OK;
}

ULONG CApduMgrMass1::GetDeviceRight(ApduContext* ctx) {
    static const struct {
        BYTE sfi;
        ULONG right;
    } kProbe[] = {{7, 0x22}, {8, 0x33}, {6, 0x11}};
    for (const auto& p : kProbe) {
        std::vector<unsigned char> out;
        const ULONG rc = ReadBinary(ctx, p.sfi, 0x80, 0, 2, out);
        if (rc == SAR_OK) return p.right;
        if (rc != SAR_USER_NOT_LOGGED_IN) return rc;
    }
    return 0xEF;
}
