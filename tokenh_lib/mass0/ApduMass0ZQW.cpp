/*
 * Builds and sends the Mass0 card commands for selecting the MF, DFs and EFs, deleting the MF,
 * reading and writing binary blocks, and RSA-2048 and SM2 operations with key files on the card or
 * keys from the host. Each command is a byte vector whose 16-bit fields ByteWriter writes
 * big-endian, sent through Transmit_Apdu or SendSecret. Answers are checked for their exact length
 * before anything reaches the caller, and several buffers holding plaintext or private keys are
 * wiped before return. Block commands carry only an offset and no file identifier, which is why
 * callers select the EF first.
 */
#include "tokenh_lib/mass0/ApduMass0ZQW.h"

#include <cstring>

#include "algrithm/UtilEcc.h"
#include "algrithm/skf_blobs.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass0/Mass0Fci.h"
#include "util/ByteWriter.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

// At 256 bits X, Y and HASH take 32 bytes each, so an SM2 ciphertext is its plaintext length plus
// these 96 bytes.
constexpr ULONG kSm2Bits = 256;
constexpr size_t kSm2CipherFixed = 96;  // X, Y and HASH around the enciphered data

// Chooses CLA and INS from mode and direction; NORMAL uses the ISO 7816 READ BINARY (B0) and
// UPDATE BINARY (D6). An unknown mode returns false, and both block methods then answer
// SAR_NOTSUPPORTYETERR before building a command.
bool BlockInstruction(int mode, bool write, unsigned char& cla, unsigned char& ins) {
    switch (mode) {
    case NORMAL:
        cla = 0x00;
        ins = write ? 0xD6 : 0xB0;
        return true;
    case NOPREVILEGE:
        cla = 0x80;
        ins = write ? 0xDB : 0xB9;
        return true;
    case ENCRYPT:
        cla = 0x80;
        ins = write ? 0xF0 : 0xC0;
        return true;
    default: return false;
    }
}

}  // namespace

// --- selection ---

uint32_t CApduMass0ZQW::SelectAnswer(uint16_t id, std::vector<unsigned char>& answer) {
    // SELECT by two-byte identifier with P1 and P2 zero; id 0x4D01, for example, gives 00 A4 00 00
    // 02 4D 01, and the answer holds the file's FCI.
    std::vector<unsigned char> c = {0x00, 0xA4, 0x00, 0x00, 0x02};
    ByteWriter(c).writeU16BE(id);
    return Transmit_Apdu(c, answer);
}

uint32_t CApduMass0ZQW::SelectMF(std::string& name) {
    std::vector<unsigned char> answer;
    if (uint32_t rc = SelectAnswer(kMass0MF, answer)) return rc;
    // The key keeps one security state, that of its current directory: the master file ends it.
    if (CUKeyBase* device = GetUKey()) device->DirectorySelected(kMass0MF, true);
    return mass0fci::ParseMF(answer, name);
}

uint32_t CApduMass0ZQW::SelectDF(uint16_t dfId, std::string& name) {
    std::vector<unsigned char> answer;
    if (uint32_t rc = SelectAnswer(dfId, answer)) return rc;
    // The directory is recorded before its FCI is parsed, so a selection the card accepted counts
    // even when its answer does not parse.
    if (CUKeyBase* device = GetUKey()) device->DirectorySelected(dfId, false);
    return mass0fci::ParseDF(answer, name);
}

uint32_t CApduMass0ZQW::SelectEF(uint16_t efId, unsigned int* size) {
    std::vector<unsigned char> answer;
    if (uint32_t rc = SelectAnswer(efId, answer)) return rc;
    unsigned int s = 0;
    if (uint32_t rc = mass0fci::ParseEF(answer, s)) return rc;
    if (size) *size = s;
    return SAR_OK;
}

// The expected name is not compared; the result is that of SelectMF alone, and likewise for the DF
// below.
uint32_t CApduMass0ZQW::SelectMF_AssertName(const char*) {
    std::string name;
    return SelectMF(name);
}

uint32_t CApduMass0ZQW::SelectDF_AssertName(uint16_t dfId, const char*) {
    std::string name;
    return SelectDF(dfId, name);
}

uint32_t CApduMass0ZQW::SelectEF_AssertLen(uint16_t efId, unsigned int& size) { return SelectEF(efId, &size); }

uint32_t CApduMass0ZQW::DeleteMF(const char* serial, unsigned int) {
    // The card takes characters 0 to 7 and 2 to 9 of the serial text.
    if (!serial || std::strlen(serial) < 10) return SAR_INVALIDPARAMERR;
    // The key's directory state is cleared before anything is sent, whatever the deletion's
    // outcome.
    if (CUKeyBase* device = GetUKey()) device->DirectoryUnknown();
    // Serial "ABCDEFGHIJ" sends "ABCDEFGH" with P2 0 and then "CDEFGHIJ" with P2 1; the method
    // returns the second command's result.
    std::vector<unsigned char> first = {0x84, 0x01, 0x00, 0x00, 0x08};
    first.insert(first.end(), serial, serial + 8);
    Transmit_Apdu(first);
    std::vector<unsigned char> second = {0x84, 0x01, 0x00, 0x01, 0x08};
    second.insert(second.end(), serial + 2, serial + 10);
    return Transmit_Apdu(second);
}

// --- blocks ---

uint32_t CApduMass0ZQW::BinaryReadBlock(unsigned int offset, unsigned int length, std::vector<unsigned char>& out,
                                        int mode) {
    unsigned char cla = 0, ins = 0;
    if (!BlockInstruction(mode, false, cla, ins)) return SAR_NOTSUPPORTYETERR;
    // Offset and length must fit the two-byte fields, and a zero length is refused.
    if (offset > 0xFFFF || length == 0 || length > 0xFFFF) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> c = {cla, ins};
    ByteWriter(c).writeU16BE(static_cast<uint16_t>(offset));
    if (FirmwareMajor() > 1) {
        ByteWriter(c).writeU16BE(static_cast<uint16_t>(length));
    } else {
        // Older firmware takes a one-byte Le, where 256 is sent as 0x00 (256 & 0xFF).
        if (length > 256) return SAR_INVALIDPARAMERR;
        c.push_back(static_cast<unsigned char>(length & 0xFF));
    }
    std::vector<unsigned char> data;
    uint32_t rc = Transmit_Apdu(c, data);
    // Fewer or more bytes than asked would shift everything read after them.
    if (rc == SAR_OK && data.size() != length) rc = SAR_FAIL;
    if (rc == SAR_OK) out.insert(out.end(), data.begin(), data.end());
    SecureWipe(data.data(), data.size());
    return rc;
}

uint32_t CApduMass0ZQW::BinaryWriteBlock(unsigned int offset, const unsigned char* data, unsigned int length,
                                         int mode) {
    unsigned char cla = 0, ins = 0;
    if (!BlockInstruction(mode, true, cla, ins)) return SAR_NOTSUPPORTYETERR;
    if (offset > 0xFFFF || !data || length == 0 || length > 0xFFFF) return SAR_INVALIDPARAMERR;
    std::vector<unsigned char> c = {cla, ins};
    ByteWriter(c).writeU16BE(static_cast<uint16_t>(offset));
    if (FirmwareMajor() > 1) {
        ByteWriter(c).writeU16BE(static_cast<uint16_t>(length));
    } else {
        // The one-byte Lc caps older firmware at 255 bytes per write; firmware above major 1 takes
        // a two-byte length up to 0xFFFF.
        if (length > 255) return SAR_INVALIDPARAMERR;
        c.push_back(static_cast<unsigned char>(length));
    }
    c.insert(c.end(), data, data + length);
    return SendSecret(c);
}

// --- key files ---

uint32_t CApduMass0ZQW::RSA_Decrypt_2048(uint16_t fileId, const unsigned char* data, unsigned int length,
                                         std::vector<unsigned char>& out) {
    // Lc 00 stands for the 256 bytes of one 2048-bit block.
    if (!data || length != 256) return SAR_INDATALENERR;
    // P1 and P2 carry the key file's identifier big-endian; SendRsaBlock then accepts only an
    // answer of exactly 256 bytes.
    std::vector<unsigned char> c = {0x80, 0xB8};
    ByteWriter(c).writeU16BE(fileId);
    c.push_back(0x00);
    c.insert(c.end(), data, data + length);
    return SendRsaBlock(c, length, out);
}

namespace {

// The card's ciphertext answer (X, Y, C, HASH) into the blob, whose room the caller sized for
// the ciphertext of `plainLength` bytes: any other answer length is refused before anything is
// copied.
uint32_t AnswerToCipher(const std::vector<unsigned char>& answer, size_t plainLength, Struct_ECCCIPHERBLOB* cipher) {
    // Twenty bytes of plaintext, for example, require an answer of 116 bytes.
    if (answer.size() != kSm2CipherFixed + plainLength) return SAR_FAIL;
    if (!CUtilEcc::ConvertBufToCipher(answer.data(), static_cast<ULONG>(answer.size()), kSm2Bits, cipher))
        return SAR_FAIL;
    return SAR_OK;
}

// Plaintext answer of a decryption into `out`, which holds CipherLen bytes. SM2 plaintext is as
// long as its ciphertext, and the caller reports CipherLen bytes: a shorter answer would leave the
// rest of `out` as it was.
uint32_t AnswerToPlain(std::vector<unsigned char>& answer, const Struct_ECCCIPHERBLOB* cipher, unsigned char* out) {
    uint32_t rc = SAR_OK;
    // Too long an answer gives SAR_BUFFER_TOO_SMALL and too short SAR_FAIL; `out` is written only
    // on an exact match, and the answer is wiped in every case.
    if (answer.size() > cipher->CipherLen) {
        rc = SAR_BUFFER_TOO_SMALL;
    } else if (answer.size() < cipher->CipherLen) {
        rc = SAR_FAIL;
    } else if (!answer.empty()) {
        std::memcpy(out, answer.data(), answer.size());
    }
    SecureWipe(answer.data(), answer.size());
    return rc;
}

uint32_t CipherBody(const Struct_ECCCIPHERBLOB* cipher, std::vector<unsigned char>& body) {
    // Serialises the blob into CipherLen + 96 bytes and appends them to body; callers first bound
    // CipherLen to 159, so this part stays within 255 bytes.
    std::vector<unsigned char> raw(cipher->CipherLen + kSm2CipherFixed);
    if (CUtilEcc::ConvertCipherToBuf(cipher, kSm2Bits, raw.data(), static_cast<ULONG>(raw.size())) < 0)
        return SAR_INVALIDPARAMERR;
    body.insert(body.end(), raw.begin(), raw.end());
    return SAR_OK;
}

}  // namespace

uint32_t CApduMass0ZQW::SM2_Encrypt(uint16_t fileId, const unsigned char* data, unsigned int length,
                                    Struct_ECCCIPHERBLOB* cipher) {
    // Encrypts with the key in file fileId; Lc is the plaintext length, up to 255, and the answer
    // must be exactly 96 bytes longer than the plaintext.
    if (!cipher || (!data && length)) return SAR_INVALIDPARAMERR;
    if (length > 255) return SAR_INDATALENERR;
    std::vector<unsigned char> c = {0x80, 0xF4};
    ByteWriter(c).writeU16BE(fileId);
    c.push_back(static_cast<unsigned char>(length));
    c.insert(c.end(), data, data + length);
    std::vector<unsigned char> answer;
    uint32_t rc = SendSecret(c, &answer);
    return rc ? rc : AnswerToCipher(answer, length, cipher);
}

uint32_t CApduMass0ZQW::SM2_Decrypt(uint16_t fileId, const Struct_ECCCIPHERBLOB* cipher, unsigned char* out) {
    if (!cipher || !out) return SAR_INVALIDPARAMERR;
    // 255 − 96 = 159: a CipherLen of 159 gives Lc 0xFF, while 160 would not fit the byte.
    if (cipher->CipherLen > 255 - kSm2CipherFixed) return SAR_INDATALENERR;
    std::vector<unsigned char> c = {0x80, 0xF5};
    ByteWriter(c).writeU16BE(fileId);
    c.push_back(static_cast<unsigned char>(cipher->CipherLen + kSm2CipherFixed));
    if (uint32_t rc = CipherBody(cipher, c)) return rc;
    std::vector<unsigned char> answer;
    uint32_t rc = Transmit_Apdu(c, answer);
    return rc ? rc : AnswerToPlain(answer, cipher, out);
}

uint32_t CApduMass0ZQW::SM2_Encrypt(const Struct_ECCPUBLICKEYBLOB* publicKey, const unsigned char* data, int length,
                                    Struct_ECCCIPHERBLOB* cipher) {
    if (!publicKey || !cipher || length < 0 || (!data && length)) return SAR_INVALIDPARAMERR;
    // The data and the 64 bytes of the key must fit the one-byte Lc.
    if (static_cast<size_t>(length) > 255 - 64) return SAR_INDATALENERR;
    std::vector<unsigned char> body(data, data + length);
    if (CUtilEcc::ConvertPubToX(publicKey, body) < 0 || CUtilEcc::ConvertPubToY(publicKey, body) < 0) {
        SecureWipe(body.data(), body.size());
        return SAR_INVALIDPARAMERR;
    }
    // The body is measured again after the converters have appended the coordinates, as they
    // decide how many bytes they add.
    if (body.size() > 255) {
        SecureWipe(body.data(), body.size());
        return SAR_INDATALENERR;
    }
    std::vector<unsigned char> c = {0x80, 0xF4, 0x00, 0x00, static_cast<unsigned char>(body.size())};
    c.insert(c.end(), body.begin(), body.end());
    SecureWipe(body.data(), body.size());
    std::vector<unsigned char> answer;
    uint32_t rc = SendSecret(c, &answer);
    return rc ? rc : AnswerToCipher(answer, static_cast<size_t>(length), cipher);
}

uint32_t CApduMass0ZQW::SM2_Decrypt(const Struct_ECCPRIVATEKEYBLOB* privateKey, Struct_ECCCIPHERBLOB* cipher,
                                    unsigned char* out) {
    if (!privateKey || !cipher || !out) return SAR_INVALIDPARAMERR;
    // Bounded before the ciphertext is copied out of the record; the key's length is checked
    // with the whole command below.
    if (cipher->CipherLen > 255 - kSm2CipherFixed) return SAR_INDATALENERR;
    std::vector<unsigned char> body;
    if (uint32_t rc = CipherBody(cipher, body)) return rc;
    if (CUtilEcc::ConvertPrvToP(privateKey, body) < 0) {
        SecureWipe(body.data(), body.size());
        return SAR_INVALIDPARAMERR;
    }
    // The body is the serialised ciphertext followed by the private key bytes; since CipherLen 159
    // alone fills 255 bytes, any key bytes then exceed Lc and give SAR_INDATALENERR after the body
    // is wiped.
    if (body.size() > 255) {
        SecureWipe(body.data(), body.size());
        return SAR_INDATALENERR;
    }
    std::vector<unsigned char> c = {0x80, 0xF5, 0x00, 0x00, static_cast<unsigned char>(body.size())};
    c.insert(c.end(), body.begin(), body.end());
    // The body holds the private key, so it is wiped as soon as it is copied into the command.
    SecureWipe(body.data(), body.size());
    std::vector<unsigned char> answer;
    uint32_t rc = SendSecret(c, &answer);
    return rc ? rc : AnswerToPlain(answer, cipher, out);
}
