// Framing, random numbers and secure messaging of the Mass2 command set.
#include "tokenh_lib/mass2/ApduMgrMass2.h"

#include <algorithm>
#include <cstring>

#include "algrithm/sha1.h"
#include "algrithm/sm4.h"
#include "tokenh_lib/device/ApduTransmitBase.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass2/Mass2Command.h"
#include "tokenh_lib/mass2/UKeyMass2.h"
#include "util/Endian.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

using namespace mass2cmd;

namespace {

// SM4-ECB under `key` over whole 16-byte blocks, in place.
void Sm4EcbEncrypt(const unsigned char key[16], unsigned char* data, size_t length) {
    // The shown callers pass whole blocks: 16 bytes, or a length already padded to a multiple of
    // 16.
    sm4_context ctx;
    sm4_setkey_enc(&ctx, key);
    sm4_crypt_ecb(&ctx, 1, static_cast<int>(length), data, data);
    SecureWipe(&ctx, sizeof(ctx));
}

// 16 bytes of 0xFF with the first min(length, 16) key bytes over their start.
void KeyBlock(const unsigned char* key, int length, unsigned char block[16]) {
    std::memset(block, 0xFF, 16);
    // A key longer than 16 bytes is cut. A 10-byte key leaves bytes 10 to 15 at 0xFF, and a null
    // or empty key leaves the whole block at 0xFF.
    if (key && length > 0) std::memcpy(block, key, std::min(length, 16));
}

}  // namespace

uint32_t CApduMgrMass2::Transmit_Apdu(Bytes& command, Bytes& answer) {
    // Without a device or an installed exchanger there is no path to the card.
    CApduTransmitBase* exchanger = m_device ? m_device->GetApduTransmit() : nullptr;
    if (!exchanger) return SAR_FAIL;
    return exchanger->Transmit_Apdu(command, answer);
}

uint32_t CApduMgrMass2::Transmit_Apdu(Bytes& command) {
    CApduTransmitBase* exchanger = m_device ? m_device->GetApduTransmit() : nullptr;
    if (!exchanger) return SAR_FAIL;
    return exchanger->Transmit_Apdu(command);
}

void CApduMgrMass2::SecureKey(const char* pin, unsigned char key[16]) {
    tagSHA_CTX ctx;
    unsigned int digest[5];
    A_SHAInit(&ctx);
    if (pin)
        A_SHAUpdate(&ctx, reinterpret_cast<const unsigned char*>(pin), static_cast<unsigned int>(std::strlen(pin)));
    A_SHAFinal(&ctx, digest);
    // Only the first 16 of SHA-1's 20 digest bytes form the key, in the digest words' in-memory
    // order. A null PIN hashes empty input.
    std::memcpy(key, digest, 16);
    SecureWipe(digest, sizeof(digest));
    SecureWipe(&ctx, sizeof(ctx));
}

void CApduMgrMass2::SecureMessage(const unsigned char key[16], const unsigned char* data, int n, Bytes& out) {
    // A null or non-positive input gives an empty message. Counts above 0xFFFF are cut so that
    // they fit the 16-bit little-endian length.
    size_t count = n > 0 && data ? static_cast<size_t>(std::min(n, 0xFFFF)) : 0;
    SecureBytes block(2 + count + 1);
    StoreLE16(block.data(), static_cast<uint16_t>(count));
    if (count) std::memcpy(block.data() + 2, data, count);
    block[2 + count] = 0x80;
    // 16 data bytes make 2 + 16 + 1 = 19 bytes, which round up to 32 before encryption.
    size_t padded = (block.size() + 15) / 16 * 16;
    SecureBytes whole(padded);
    std::memcpy(whole.data(), block.data(), block.size());
    Sm4EcbEncrypt(key, whole.data(), whole.size());
    out.insert(out.end(), whole.data(), whole.data() + whole.size());
}

uint32_t CApduMgrMass2::SecureMac(const unsigned char key[16], const Bytes& command, Bytes& out) {
    Bytes random;
    uint32_t rc = GenRandom(8, random);
    if (rc != SAR_OK) return rc;
    unsigned char state[16] = {0};
    std::memcpy(state, random.data(), random.size());  // exactly 8 bytes, zero-extended

    // The command is copied first, because ChangeDevAuthKey1 passes the same buffer as `out`. The
    // changed class byte and the padding touch only the MAC input.
    Bytes copy(command);
    if (!copy.empty()) copy[0] = static_cast<unsigned char>((copy[0] & 0xF0) | 0x04);
    // 0x80, then zeros to a 16-byte multiple: 25 bytes become 26, then 32.
    copy.push_back(0x80);
    while (copy.size() % 16) copy.push_back(0x00);

    sm4_context ctx;
    sm4_setkey_enc(&ctx, key);
    // A CBC chain that starts from the card's zero-extended random. The first 4 bytes of the last
    // block are appended as the MAC.
    for (size_t at = 0; at < copy.size(); at += 16) {
        for (size_t i = 0; i < 16; ++i) state[i] ^= copy[at + i];
        sm4_crypt_ecb(&ctx, 1, 16, state, state);
    }
    SecureWipe(&ctx, sizeof(ctx));
    out.insert(out.end(), state, state + 4);
    SecureWipe(state, sizeof(state));
    return SAR_OK;
}

uint32_t CApduMgrMass2::GenRandom(int count, Bytes& out) {
    if (count < 0) return SAR_INVALIDPARAMERR;
    // The count travels in 16 bits; a larger one would ask the card for another number.
    if (!Fits16(static_cast<uint32_t>(count))) return SAR_INDATALENERR;
    Bytes cmd = WithLe(Header(kCla, 0x50, 0x00, 0x00), static_cast<uint32_t>(count));
    Bytes answer;
    uint32_t rc = Transmit_Apdu(cmd, answer);
    // Anything but exactly the bytes asked for is no random: a short one padded out would let a
    // PIN proof be replayed or a MAC start from a fixed value.
    if (rc == SAR_OK && answer.size() != static_cast<size_t>(count)) rc = SAR_GENRANDERR;
    if (rc == SAR_OK) out.insert(out.end(), answer.begin(), answer.end());
    SecureWipe(answer.data(), answer.size());
    return rc;
}

uint32_t CApduMgrMass2::DevAuth1(unsigned char index, const unsigned char* key, int length) {
    // Only key index 0 is handled.
    if (index != 0) return SAR_NOTSUPPORTYETERR;
    unsigned char keyBlock[16];
    KeyBlock(key, length, keyBlock);
    Bytes random;
    uint32_t rc = GenRandom(8, random);
    if (rc != SAR_OK) {
        SecureWipe(keyBlock, sizeof(keyBlock));
        return rc;
    }
    unsigned char value[16] = {0};
    std::memcpy(value, random.data(), random.size());  // exactly 8 bytes, zero-extended
    // The proof is the card's 8-byte random, zero-extended to one block and encrypted under the
    // key block.
    Sm4EcbEncrypt(keyBlock, value, sizeof(value));
    Bytes data(value, value + sizeof(value));
    Bytes cmd = WithData(Header(kCla, 0x10, 0x00, index), data);
    rc = Transmit_Apdu(cmd);
    if (rc == SAR_OK) {
        // The key block is kept in the device only on success, and ChangeDevAuthKey1 needs it to
        // protect a later change.
        if (auto* mass2 = dynamic_cast<CUKeyMass2*>(m_device)) mass2->SetDevAuthKey(keyBlock, sizeof(keyBlock));
    }
    SecureWipe(keyBlock, sizeof(keyBlock));
    return rc;
}

uint32_t CApduMgrMass2::ChangeDevAuthKey1(unsigned char index, const unsigned char* newKey, int length) {
    if (index != 0) return SAR_NOTSUPPORTYETERR;
    auto* mass2 = dynamic_cast<CUKeyMass2*>(m_device);
    SecureBytes oldKey;
    if (mass2) {
        Bytes kept;
        mass2->GetDevAuthKey(kept);
        oldKey = SecureBytes(kept.data(), kept.size());
        SecureWipe(kept.data(), kept.size());
    }
    // Without a key from an earlier authentication there is nothing to protect the change with.
    if (oldKey.size() != 16) return SAR_KEYNOTFOUNTERR;

    unsigned char keyBlock[16];
    KeyBlock(newKey, length, keyBlock);
    Bytes message;
    SecureMessage(oldKey.data(), keyBlock, sizeof(keyBlock), message);
    Bytes cmd = Header(kClaSecure, 0x12, 0x00, index);
    // A zero byte, then a big-endian 16-bit length counting the encrypted message plus the 4-byte
    // MAC appended below.
    cmd.push_back(0x00);
    ByteWriter(cmd).writeU16BE(static_cast<uint16_t>(message.size() + 4));
    cmd.insert(cmd.end(), message.begin(), message.end());
    uint32_t rc = SecureMac(oldKey.data(), cmd, cmd);
    if (rc == SAR_OK) rc = Transmit_Apdu(cmd);
    // mass2 cannot be null here: oldKey reaches 16 bytes only through it.
    if (rc == SAR_OK) mass2->SetDevAuthKey(keyBlock, sizeof(keyBlock));
    SecureWipe(keyBlock, sizeof(keyBlock));
    SecureWipe(message.data(), message.size());
    // The command carries the new key encrypted under the old one, so it is wiped along with the
    // message.
    SecureWipe(cmd.data(), cmd.size());
    return rc;
}
