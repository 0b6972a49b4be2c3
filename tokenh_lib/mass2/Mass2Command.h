#pragma once
// Building blocks of Mass2 command APDUs: the four header bytes, then always the extended form
// 00 Lc-high Lc-low data [Le-high Le-low], numbers big-endian.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "algrithm/skf_blobs.h"
#include "util/ByteWriter.h"
#include "util/Endian.h"
#include "util/ErrorCodes.h"

namespace mass2cmd {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kCla = 0x80;
constexpr unsigned char kClaSecure = 0x84;
// The code of an answer that is shorter than the bytes a command reads, or that announces more
// than its destination holds.
constexpr uint32_t kBadAnswer = ERR_CARD_ANSWER_MALFORMED;

inline void PutBytes(Bytes& b, const void* p, size_t n) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    if (n) b.insert(b.end(), c, c + n);
}

inline Bytes Header(unsigned char cla, unsigned char ins, unsigned char p1, unsigned char p2) {
    return Bytes{cla, ins, p1, p2};
}

// The same with P1 P2 as one big-endian number (an application's identifier).
inline Bytes Header(unsigned char cla, unsigned char ins, uint16_t p1p2) {
    Bytes b{cla, ins};
    ByteWriter(b).writeU16BE(p1p2);
    return b;
}

// Header with 00 and the expected answer length (00 00: no limit).
inline Bytes WithLe(Bytes cmd, uint32_t le) {
    cmd.push_back(0x00);
    ByteWriter(cmd).writeU16BE(le);
    return cmd;
}

// Header with the data tail: 00, the data length, the data. The data must fit 16 bits; callers
// that cannot guarantee it check with FitsData first.
inline Bytes WithData(Bytes cmd, const Bytes& data) {
    // Room for the expected length as well: a command that grows after its data (key bytes,
    // PINs) would leave a copy of them in the block it gave back.
    cmd.reserve(cmd.size() + 3 + data.size() + 2);
    cmd.push_back(0x00);
    ByteWriter(cmd).writeU16BE(static_cast<uint16_t>(data.size()));
    cmd.insert(cmd.end(), data.begin(), data.end());
    return cmd;
}

// The data tail followed by the expected answer length.
inline Bytes WithDataLe(Bytes cmd, const Bytes& data, uint32_t le) {
    cmd = WithData(std::move(cmd), data);
    ByteWriter(cmd).writeU16BE(le);
    return cmd;
}

inline bool FitsData(size_t n) { return n <= 0xFFFF; }
// Offsets, lengths, counts and identifiers that go into a 16-bit field are refused when they do
// not fit it, never cut to their low bits.
inline bool Fits16(uint64_t v) { return v <= 0xFFFF; }

// Whether an SM2 cipher blob of `blobSize` bytes holds the CipherLen cipher bytes it announces
// (164 bytes of header, then the cipher). The header is read only when it lies inside.
inline bool CipherFitsBlob(const Struct_ECCCIPHERBLOB* blob, size_t blobSize) {
    constexpr size_t kHeader = offsetof(Struct_ECCCIPHERBLOB, Cipher);
    return blob && blobSize >= kHeader && blob->CipherLen <= blobSize - kHeader;
}

}  // namespace mass2cmd

// Name-list output shared by the enumerations: when `list` is not null the whole answer is
// copied if *length is large enough (else 0x0A000020 and nothing is copied); *length is always
// set to the answer's length.
uint32_t Mass2NameListOut(const std::vector<unsigned char>& answer, char* list, unsigned int* length);
