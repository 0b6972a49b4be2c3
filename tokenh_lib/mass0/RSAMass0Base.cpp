/*
 * Builds the byte contents of Mass0 RSA key files from SKF blobs, reads them back, and drives the
 * card's key commands: generation, import, export and one-block public or private operations.
 * Files are created, written or generated before they are activated, so their access rights apply
 * to finished content. Only 1024-bit and 2048-bit keys have a file layout here.
 */
#include "tokenh_lib/mass0/RSAMass0Base.h"

#include "algrithm/BlobField.h"
#include "algrithm/skf_blobs.h"
#include "tokenh_lib/mass0/ApduMass0Base.h"
#include "util/ByteWriter.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// The algorithm identifier written into every exported public key blob.
constexpr ULONG kAlgRsa = 0x00010000;

// Other sizes make PublicFile and PrivateFile return false, which both imports report as
// SAR_INVALIDPARAMERR.
bool KnownSize(unsigned int bits) { return bits == 1024 || bits == 2048; }

// Writes a key into a new file and activates it, so that its rights hold from then on.
uint32_t WriteKeyFile(CApduMass0Base* mass, unsigned char type, uint16_t fileId, unsigned char readRight,
                      unsigned char writeRight, const std::vector<unsigned char>& content) {
    mass->DeleteEF(fileId);  // the file need not exist
    if (uint32_t rc = mass->CreateEF(type, fileId, readRight, writeRight, static_cast<unsigned int>(content.size())))
        return rc;
    unsigned int size = static_cast<unsigned int>(content.size());
    // Selecting the new file makes it current for BinaryWrite, which takes no file identifier.
    if (uint32_t rc = mass->SelectEF_AssertLen(fileId, size)) return rc;
    if (uint32_t rc = mass->BinaryWrite(content, NORMAL)) return rc;
    return mass->ActiveEF(fileId);
}

}  // namespace

bool CRSAMass0Base::PublicFile(const Struct_RSAPUBLICKEYBLOB* publicKey, std::vector<unsigned char>& out) {
    if (!publicKey || !KnownSize(publicKey->BitLen)) return false;
    // This is the modulus length in bytes: 128 for 1024 bits, 256 for 2048.
    const size_t n = publicKey->BitLen / 8;
    out = {0xC1, 0x06, 0xC0, 0x08, 0x13, 0x00, 0x00, 0x02, 0xC1};
    // The length field holds n + 1. A 9-byte header, this 2-byte length, n modulus bytes and the
    // 7-byte exponent record give 9 + 2 + 128 + 7 = 146 bytes for 1024 bits, the public EF size
    // RSA_GenKeyPair creates.
    ByteWriter(out).writeU16LE(static_cast<uint16_t>(n + 1));
    if (blob_field::AppendRight(publicKey->Modulus, sizeof(publicKey->Modulus), n, out) < 0) return false;
    // The exponent record is fixed, so the file carries the same exponent whatever PublicExponent
    // the blob holds.
    const unsigned char e[] = {0xC1, 0x05, 0x00, 0x00, 0x01, 0x00, 0x01};
    out.insert(out.end(), e, e + sizeof(e));
    return true;
}

bool CRSAMass0Base::PrivateFile(const Struct_RSAPRIVATEKEYBLOB* privateKey, std::vector<unsigned char>& out) {
    if (!privateKey || !KnownSize(privateKey->BitLen)) return false;
    // Each CRT component is half the modulus long: 64 bytes for 1024 bits.
    const size_t half = privateKey->BitLen / 16;
    out = {0xC2, 0x06, 0xC1, 0x08, 0x13, 0x00, 0x00, 0x05};
    // The file takes Prime2 before Prime1, and Prime2Exponent before Prime1Exponent.
    const BYTE* order[] = {privateKey->Prime2, privateKey->Prime1, privateKey->Coefficient, privateKey->Prime2Exponent,
                           privateKey->Prime1Exponent};
    for (const BYTE* field : order) {
        out.push_back(0xC2);
        // Each component is a tag byte, a length of half + 1 and half bytes. That gives 8 + 5 × (1
        // + 2 + 64) = 343 bytes for 1024 bits and 8 + 5 × 131 = 663 for 2048, the private EF sizes
        // created at generation.
        ByteWriter(out).writeU16LE(static_cast<uint16_t>(half + 1));
        if (blob_field::AppendRight(field, MAX_RSA_MODULUS_LEN / 2, half, out) < 0) return false;
    }
    return true;
}

uint32_t CRSAMass0Base::RSA_GenKeyPair(CApduMass0Base* mass, uint16_t privateId, uint16_t publicId) {
    if (!mass) return SAR_INVALIDPARAMERR;
    // The four-byte data field holds the private then the public file identifier, big-endian.
    std::vector<unsigned char> c = {0x80, 0xB6, 0x00, 0x00, 0x04};
    ByteWriter w(c);
    w.writeU16BE(privateId);
    w.writeU16BE(publicId);
    return mass->Transmit_Apdu(c);
}

uint32_t CRSAMass0Base::RSA_GenKeyPair(CApduMass0Base* mass, unsigned int bits, uint16_t privateId, uint16_t publicId,
                                       Struct_RSAPUBLICKEYBLOB* publicKey) {
    if (!mass || !publicKey) return SAR_INVALIDPARAMERR;
    // Both results are ignored, since the files need not exist yet.
    mass->DeleteEF(privateId);
    mass->DeleteEF(publicId);
    // Any bits other than 1024 gets the 2048-bit sizes: 274 bytes public and 663 private.
    const unsigned int publicSize = bits == 1024 ? 146 : 274;
    if (uint32_t rc = mass->CreateEF(kMass0EfRsaPublic, publicId, 0x11, 0x11, publicSize)) return rc;
    if (uint32_t rc = mass->CreateEF(kMass0EfRsaPrivate, privateId, 0x11, 0x11, bits == 1024 ? 343 : 663)) return rc;
    if (uint32_t rc = RSA_GenKeyPair(mass, privateId, publicId)) return rc;
    // The public key is read back while neither file is yet activated.
    if (uint32_t rc = RSA_Export(mass, publicId, publicSize, publicKey)) return rc;
    // Until they are activated the card would not hold the files to their rights.
    if (uint32_t rc = mass->ActiveEF(publicId)) return rc;
    return mass->ActiveEF(privateId);
}

uint32_t CRSAMass0Base::RSA_Export(CApduMass0Base* mass, uint16_t publicId, unsigned int size,
                                   Struct_RSAPUBLICKEYBLOB* publicKey) {
    if (!mass || !publicKey) return SAR_INVALIDPARAMERR;
    if (uint32_t rc = mass->SelectEF_AssertLen(publicId, size)) return rc;
    std::vector<unsigned char> content;
    if (uint32_t rc = mass->BinaryRead(size, content, NORMAL)) return rc;
    // The key size comes from what was read: 146 bytes means 1024 bits, any other length means
    // 2048.
    const unsigned int bits = content.size() == 146 ? 1024 : 2048;
    const size_t n = bits / 8;
    // Header, modulus and the exponent record must all be in what was read.
    if (content.size() < 11 + n + 7) return SAR_FAIL;
    publicKey->AlgID = kAlgRsa;
    publicKey->BitLen = bits;
    // The modulus starts after the 11 bytes of header and length, where PublicFile puts it.
    blob_field::PutRight(publicKey->Modulus, sizeof(publicKey->Modulus), content.data() + 11, n);
    // The exponent is taken from the last four bytes of the file, the tail of the exponent record.
    blob_field::PutRight(publicKey->PublicExponent, sizeof(publicKey->PublicExponent),
                         content.data() + content.size() - 4, 4);
    return SAR_OK;
}

uint32_t CRSAMass0Base::RSA_Import(CApduMass0Base* mass, uint16_t fileId, unsigned char readRight,
                                   unsigned char writeRight, const Struct_RSAPRIVATEKEYBLOB* privateKey) {
    if (!mass || !privateKey) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> content;
    uint32_t rc = PrivateFile(privateKey, content) ? SAR_OK : SAR_INVALIDPARAMERR;
    if (rc == SAR_OK) rc = WriteKeyFile(mass, kMass0EfRsaPrivate, fileId, readRight, writeRight, content);
    // The plain private key content is wiped whether building or writing it failed or succeeded.
    SecureWipe(content.data(), content.size());
    return rc;
}

uint32_t CRSAMass0Base::RSA_Import(CApduMass0Base* mass, uint16_t fileId, unsigned char readRight,
                                   unsigned char writeRight, const Struct_RSAPUBLICKEYBLOB* publicKey) {
    if (!mass || !publicKey) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> content;
    if (!PublicFile(publicKey, content)) return SAR_INVALIDPARAMERR;
    // The public file content is not wiped.
    return WriteKeyFile(mass, kMass0EfRsaPublic, fileId, readRight, writeRight, content);
}

uint32_t CRSAMass0Base::RSA_Decrypt(CApduMass0Base* mass, unsigned int bits, uint16_t fileId, const unsigned char* data,
                                    unsigned int length, std::vector<unsigned char>& out) {
    if (!mass) return SAR_INVALIDPARAMERR;
    // bits is used as given; the file's real size is not checked here.
    if (bits == 1024) return mass->RSA_Decrypt_1024(fileId, data, length, out);
    if (bits == 2048) return mass->RSA_Decrypt_2048(fileId, data, length, out);
    return SAR_NOTSUPPORTYETERR;
}

uint32_t CRSAMass0Base::RSA_Encrypt(CApduMass0Base* mass, unsigned int bits, uint16_t fileId, const unsigned char* data,
                                    unsigned int length, std::vector<unsigned char>& out) {
    if (!mass) return SAR_INVALIDPARAMERR;
    // Lc is fixed by the key size: the data is one modulus-long block.
    if (!data || length != (bits == 1024 ? 128u : 256u)) return SAR_INDATALENERR;
    std::vector<unsigned char> c = {0x80, 0xBA};
    ByteWriter w(c);
    w.writeU16BE(fileId);
    // The byte after P1-P2 gives the data length: 0x80 (128) for 1024 bits, and 0x00 for the 256
    // bytes of a 2048-bit block.
    w.writeU8(bits == 1024 ? 0x80 : 0x00);
    c.insert(c.end(), data, data + length);
    return mass->Transmit_Apdu(c, out);
}
