/*
 * Builds the Mass0 card's SM2 commands on a CApduMass0Base command set and moves SM2 keys between
 * SKF blobs and the card's transparent key files. A key file is written by deleting any old file,
 * creating it with the given rights and size, selecting it while asserting its length, writing it
 * and activating it last. A key file is read by selecting it with the expected size and reading
 * that many bytes. Signing and verifying send 80 F6 and 80 F7 with the key file as P1 P2, while
 * encryption and decryption are passed on to the command set. Private key bytes held locally are
 * wiped before returning.
 */
#include "tokenh_lib/mass0/ApduMgrMass0SM2.h"

#include "algrithm/UtilEcc.h"
#include "algrithm/skf_blobs.h"
#include "tokenh_lib/mass0/ApduMass0Base.h"
#include "util/ByteWriter.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// Curve size in bits, handed to the signature blob conversions.
constexpr ULONG kSm2Bits = 256;

// 80 INS, the key file's identifier as P1 P2, then Lc.
std::vector<unsigned char> KeyCommand(unsigned char ins, uint16_t fileId, unsigned char lc) {
    std::vector<unsigned char> c = {0x80, ins};
    ByteWriter w(c);
    w.writeU16BE(fileId);
    w.writeU8(lc);
    return c;
}

// Writes a key into a new file and activates it, so that its rights hold from then on.
uint32_t WriteKeyFile(CApduMass0Base* mass, uint16_t fileId, unsigned char readRight, unsigned char writeRight,
                      const std::vector<unsigned char>& content) {
    mass->DeleteEF(fileId);  // the file need not exist
    if (uint32_t rc = mass->CreateEF(kMass0EfTransparent, fileId, readRight, writeRight,
                                     static_cast<unsigned int>(content.size())))
        return rc;
    unsigned int size = static_cast<unsigned int>(content.size());
    // BinaryWrite takes no file identifier, so this select, which also checks the new file's
    // length against the content, decides where the content lands.
    if (uint32_t rc = mass->SelectEF_AssertLen(fileId, size)) return rc;
    if (uint32_t rc = mass->BinaryWrite(content, NORMAL)) return rc;
    return mass->ActiveEF(fileId);
}

uint32_t ReadFile(CApduMass0Base* mass, uint16_t fileId, unsigned int size, std::vector<unsigned char>& content) {
    if (uint32_t rc = mass->SelectEF_AssertLen(fileId, size)) return rc;
    return mass->BinaryRead(size, content, NORMAL);
}

}  // namespace

uint32_t CApduMgrMass0SM2::SM2_GenKeyPair(CApduMass0Base* mass, uint16_t privateId, uint16_t publicId) {
    if (!mass) return SAR_INVALIDPARAMERR;
    // Lc 4 covers the two 2-byte file identifiers that follow. Example: private 0x0A01 and public
    // 0x0A02 give 80 F2 00 00 04 0A 01 0A 02.
    std::vector<unsigned char> c = {0x80, 0xF2, 0x00, 0x00, 0x04};
    ByteWriter w(c);
    w.writeU16BE(privateId);
    w.writeU16BE(publicId);
    return mass->Transmit_Apdu(c);
}

uint32_t CApduMgrMass0SM2::SM2_GenKeyPair(CApduMass0Base* mass, uint16_t privateId, uint16_t publicId,
                                          Struct_ECCPUBLICKEYBLOB* publicKey) {
    if (!mass || !publicKey) return SAR_INVALIDPARAMERR;
    // Both files are cleared first so CreateEF can reuse the identifiers; a failed delete is not
    // treated as an error.
    mass->DeleteEF(privateId);
    mass->DeleteEF(publicId);
    // The files must exist before the generate command fills them: the public file holds 64 bytes
    // (X || Y) and the private file holds 32 bytes (d).
    if (uint32_t rc = mass->CreateEF(kMass0EfTransparent, publicId, 0x0F, 0x11, 64)) return rc;
    if (uint32_t rc = mass->CreateEF(kMass0EfTransparent, privateId, 0x11, 0x11, 32)) return rc;
    if (uint32_t rc = SM2_GenKeyPair(mass, privateId, publicId)) return rc;
    // The public key is read back before either file is activated.
    if (uint32_t rc = SM2_Export(mass, publicId, 64, publicKey)) return rc;
    // Until they are activated the card would not hold the files to their rights.
    if (uint32_t rc = mass->ActiveEF(publicId)) return rc;
    return mass->ActiveEF(privateId);
}

uint32_t CApduMgrMass0SM2::SM2_Export(CApduMass0Base* mass, uint16_t publicId, unsigned int size,
                                      Struct_ECCPUBLICKEYBLOB* publicKey) {
    if (!mass || !publicKey) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> content;
    if (uint32_t rc = ReadFile(mass, publicId, size, content)) return rc;
    // Two equal halves, each within the blob's coordinate fields.
    const size_t half = content.size() / 2;
    // Rejects empty or odd-sized content and halves too long for the blob's coordinate fields.
    if (content.empty() || content.size() % 2 || half > sizeof(publicKey->XCoordinate)) return SAR_FAIL;
    // Example: 64 bytes read give halves of 32 and BitLen 256.
    publicKey->BitLen = static_cast<ULONG>(content.size() * 4);
    if (!CUtilEcc::ConvertXToPub(content.data(), static_cast<ULONG>(half), publicKey) ||
        !CUtilEcc::ConvertYToPub(content.data() + half, static_cast<ULONG>(half), publicKey))
        return SAR_FAIL;
    return SAR_OK;
}

uint32_t CApduMgrMass0SM2::SM2_Export(CApduMass0Base* mass, uint16_t privateId, unsigned int size,
                                      Struct_ECCPRIVATEKEYBLOB* privateKey) {
    if (!mass || !privateKey) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> content;
    uint32_t rc = ReadFile(mass, privateId, size, content);
    // The result is carried in rc instead of returning early, so the wipe below runs on every path
    // once the private bytes may have been read.
    if (rc == SAR_OK) {
        if (content.empty() || content.size() > sizeof(privateKey->PrivateKey)) {
            rc = SAR_FAIL;
        } else {
            // Example: 32 bytes give BitLen 256.
            privateKey->BitLen = static_cast<ULONG>(content.size() * 8);
            if (!CUtilEcc::ConvertPToPrv(content.data(), static_cast<ULONG>(content.size()), privateKey)) rc = SAR_FAIL;
        }
    }
    SecureWipe(content.data(), content.size());
    return rc;
}

uint32_t CApduMgrMass0SM2::SM2_Import(CApduMass0Base* mass, uint16_t fileId, unsigned char readRight,
                                      unsigned char writeRight, const Struct_ECCPRIVATEKEYBLOB* privateKey) {
    if (!mass || !privateKey) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> content;
    // ConvertPrvToP reports the bytes it produced; zero or less counts as a bad blob.
    uint32_t rc = CUtilEcc::ConvertPrvToP(privateKey, content) > 0 ? SAR_OK : SAR_INVALIDPARAMERR;
    if (rc == SAR_OK) rc = WriteKeyFile(mass, fileId, readRight, writeRight, content);
    SecureWipe(content.data(), content.size());
    return rc;
}

uint32_t CApduMgrMass0SM2::SM2_Import(CApduMass0Base* mass, uint16_t fileId, unsigned char readRight,
                                      unsigned char writeRight, const Struct_ECCPUBLICKEYBLOB* publicKey) {
    if (!mass || !publicKey) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> content;
    // X and then Y are appended to the same buffer, giving the X || Y layout that SM2_Export
    // splits in half.
    if (CUtilEcc::ConvertPubToX(publicKey, content) <= 0 || CUtilEcc::ConvertPubToY(publicKey, content) <= 0)
        return SAR_INVALIDPARAMERR;
    return WriteKeyFile(mass, fileId, readRight, writeRight, content);
}

uint32_t CApduMgrMass0SM2::SM2_Sign(CApduMass0Base* mass, uint16_t fileId, const unsigned char* data,
                                    unsigned int length, Struct_ECCSIGNATUREBLOB* signature) {
    if (!mass || !signature || (!data && length)) return SAR_INVALIDPARAMERR;
    // Lc is a single byte, so at most 255 bytes of data fit.
    if (length > 255) return SAR_INDATALENERR;
    std::vector<unsigned char> c = KeyCommand(0xF6, fileId, static_cast<unsigned char>(length));
    c.insert(c.end(), data, data + length);
    std::vector<unsigned char> answer;
    if (uint32_t rc = mass->Transmit_Apdu(c, answer)) return rc;
    // Fewer than 64 answer bytes cannot hold a signature and fail before conversion.
    if (answer.size() < 64 ||
        !CUtilEcc::ConvertBufToSign(answer.data(), static_cast<ULONG>(answer.size()), kSm2Bits, signature))
        return SAR_FAIL;
    return SAR_OK;
}

uint32_t CApduMgrMass0SM2::SM2_Verify(CApduMass0Base* mass, uint16_t fileId, const unsigned char* data,
                                      unsigned int length, const Struct_ECCSIGNATUREBLOB* signature) {
    if (!mass || !signature || (!data && length)) return SAR_INVALIDPARAMERR;
    // Lc counts the data plus the 64 signature bytes, so data may be at most 191 bytes. Example:
    // 32 bytes of data give Lc 0x60.
    if (length > 255 - 64) return SAR_INDATALENERR;
    std::vector<unsigned char> c = KeyCommand(0xF7, fileId, static_cast<unsigned char>(length + 64));
    c.insert(c.end(), data, data + length);
    // The signature's bytes follow the data, filling the 64 bytes already counted in Lc.
    if (CUtilEcc::ConvertSignToBuf(signature, kSm2Bits, c) < 0) return SAR_INVALIDPARAMERR;
    return mass->Transmit_Apdu(c);
}

uint32_t CApduMgrMass0SM2::SM2_Encrypt(CApduMass0Base* mass, uint16_t fileId, const unsigned char* data,
                                       unsigned int length, Struct_ECCCIPHERBLOB* cipher) {
    // Only the command set is checked here; the other arguments are left to its SM2_Encrypt.
    if (!mass) return SAR_INVALIDPARAMERR;
    return mass->SM2_Encrypt(fileId, data, length, cipher);
}

uint32_t CApduMgrMass0SM2::SM2_Decrypt(CApduMass0Base* mass, uint16_t fileId, const Struct_ECCCIPHERBLOB* cipher,
                                       unsigned char* out) {
    if (!mass) return SAR_INVALIDPARAMERR;
    return mass->SM2_Decrypt(fileId, cipher, out);
}
