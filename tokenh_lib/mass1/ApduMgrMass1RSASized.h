#pragma once
#include <cstdint>
#include <vector>

#include "algrithm/skf_blobs.h"
#include "tokenh_lib/device/ApduContext.h"
#include "util/base_types.h"

// The card commands of the Mass1 RSA command set (CLA A0) for one key size. RSA-1024 and
// RSA-2048 are the same operations with the same instruction bytes; they differ in the lengths,
// in the tags and P1 values of the key components, and in that an RSA-2048 block of 256 bytes
// travels in several commands of at most 128 data bytes told apart by flag bits in P1 (0x40 first
// part of an input, 0x80 second part or first half of an answer, 0xC0 the rest of the answer).
// The profile holds what differs; CMass1RsaCommands does the steps once for both.
struct Mass1RsaProfile {
    ULONG bits;
    unsigned k;          // modulus bytes
    unsigned half;       // bytes of one CRT component
    bool split;          // blocks carried in parts (RSA-2048)
    BYTE tmpGenerateP1;  // A0 04 P1 00 00
    BYTE modulusTag, modulusLen;
    BYTE modulusFileP1[2];    // import into the selected key file (one or two halves)
    BYTE modulusExportP1[2];  // export from the temporary slot (one or two halves)
    BYTE componentTag[5];     // p, q, dP, dQ, qInv
    BYTE componentLen;
    BYTE componentFileP1[5];    // import into the selected key file; | 0x80 into the slot
    BYTE componentExportP1[5];  // export from the temporary slot
    uint16_t privateFileSize;   // 5 * half + 10
    uint16_t publicFileSize;    // k + 2
};

extern const Mass1RsaProfile kMass1Rsa1024;
extern const Mass1RsaProfile kMass1Rsa2048;

// Every operation takes the device's ApduContext; results are 0, a GM/T 0016 code or a code of
// the exchange. A multi-command exchange stops at its first failing command. Callers hold the
// device lock across each call: the card treats the parts of one exchange as one operation.
class CMass1RsaCommands {
public:
    explicit CMass1RsaCommands(const Mass1RsaProfile& p) : m_p(p) {}

    static constexpr BYTE kInsPublic = 0x08;
    static constexpr BYTE kInsPrivate = 0x88;

    ULONG TmpGenerateKeyPair(ApduContext* ctx) const;
    ULONG TmpExportModulus(ApduContext* ctx, std::vector<unsigned char>& out) const;
    ULONG TmpExportPub(ApduContext* ctx, Struct_RSAPUBLICKEYBLOB* blob) const;
    ULONG TmpExportPrv(ApduContext* ctx, Struct_RSAPRIVATEKEYBLOB* blob) const;
    // Overwrites the CRT components of the temporary slot with random values, so that a private
    // key handed over or generated there cannot be read back after its operation.
    ULONG TmpOverwritePrivate(ApduContext* ctx) const;
    ULONG GenerateKey(ApduContext* ctx, uint16_t fid, Struct_RSAPUBLICKEYBLOB* blob) const;
    ULONG ImportModulus(ApduContext* ctx, const BYTE* modulus, ULONG length, bool toSlot) const;
    ULONG TmpImportPub(ApduContext* ctx, const Struct_RSAPUBLICKEYBLOB* blob) const;
    ULONG ImportPrv(ApduContext* ctx, const Struct_RSAPRIVATEKEYBLOB* blob, bool toSlot) const;
    // Byte form: the whole L-byte block in, the answer into a caller's buffer (null asks the size).
    ULONG KeyOperation(ApduContext* ctx, BYTE ins, uint16_t fid, const BYTE* in, ULONG inLength, BYTE* out,
                       ULONG* outLength) const;
    // Vector form: the answer appended.
    ULONG KeyOperation(ApduContext* ctx, BYTE ins, uint16_t fid, const std::vector<unsigned char>& in,
                       std::vector<unsigned char>& out) const;
    ULONG ExportN(ApduContext* ctx, uint16_t fid, std::vector<unsigned char>& out) const;
    ULONG DigitalDeEnvelope(ApduContext* ctx, uint16_t fid, const BYTE* wrapped, ULONG length,
                            std::vector<unsigned char>& out) const;

    const Mass1RsaProfile& Profile() const { return m_p; }

    // Whether a key file identifier can be carried: RSA-2048 commands put the part flags in the
    // two top bits of P1, so the identifier's high byte must stay below 0x40.
    bool FileIdFits(uint16_t fid) const { return !m_p.split || (fid >> 8) <= 0x3F; }
    // Whether a blob holds a key of this size in a usable form, checked before a key file is
    // touched: the modulus a whole BitLen-bit odd number; p and q odd, no CRT component zero.
    bool PublicBlobUsable(const Struct_RSAPUBLICKEYBLOB* blob) const;
    bool PrivateBlobUsable(const Struct_RSAPRIVATEKEYBLOB* blob) const;

private:
    ULONG ImportComponent(ApduContext* ctx, BYTE p1, BYTE tag, BYTE len, const BYTE* value, size_t n) const;
    // A0 04 P1 00 Le whose answer must hold exactly Le bytes.
    ULONG TmpExportExact(ApduContext* ctx, BYTE p1, BYTE le, std::vector<unsigned char>& out) const;
    // Appends the result of a key operation to `out` when it is one block of the modulus length.
    ULONG TakeBlock(const std::vector<unsigned char>& result, std::vector<unsigned char>& out) const;

    const Mass1RsaProfile& m_p;
};

// The command group of a key size: 1024 or 2048 bits; null for any other size.
const CMass1RsaCommands* Mass1RsaCommandsFor(ULONG bits);
