#include "algrithm/des.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "algrithm/des_core.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

constexpr size_t kDataBufferBytes = 1032;
constexpr size_t kMaxDesDigits = 2 * kDataBufferBytes;        // every byte of the buffer
constexpr size_t kMaxMacDigits = 2 * (kDataBufferBytes - 1);  // padding adds at least one byte
constexpr size_t kMaxIvDigits = 16;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool AllHex(const char* text, size_t len) {
    for (size_t i = 0; i < len; ++i)
        if (HexValue(text[i]) < 0) return false;
    return true;
}

// Hex digits to bytes; callers have checked the digits. An odd last digit fills the high nibble.
void DecodeHex(uint8_t* out, const char* text, size_t len) {
    for (size_t i = 0; i + 1 < len; i += 2)
        out[i / 2] = static_cast<uint8_t>((HexValue(text[i]) << 4) | HexValue(text[i + 1]));
    if (len & 1) out[len / 2] = static_cast<uint8_t>(HexValue(text[len - 1]) << 4);
}

void EncodeHex(char* out, const uint8_t* bytes, size_t len) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t i = 0; i < len; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
}

// Length of a text of at most `limit` characters; limit + 1 means "longer than the limit",
// so that a missing terminator in a long buffer is never read past that.
size_t BoundedLength(const char* text, size_t limit) { return strnlen(text, limit + 1); }

uint64_t LoadBlock(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

void StoreBlock(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// Key bytes, wiped when the call ends (the round keys are wiped where they are made).
class KeyBytes {
public:
    uint8_t bytes[16] = {0};
    size_t len = 0;
    ~KeyBytes() { SecureWipe(bytes, sizeof(bytes)); }
};

// Data bytes (a PIN record or key record when enciphering), wiped when the call ends.
struct DataBuffer {
    uint8_t bytes[kDataBufferBytes] = {0};
    ~DataBuffer() { SecureWipe(bytes, sizeof(bytes)); }
};

// Checks and decodes a key text of 16 or 32 digits.
int ParseKey(const char* key, KeyBytes& out) {
    if (!key) return SAR_INVALIDPARAMERR;
    const size_t len = BoundedLength(key, 32);
    if (len != 16 && len != 32) return SAR_INVALIDPARAMERR;
    if (!AllHex(key, len)) return SAR_INDATAERR;
    DecodeHex(out.bytes, key, len);
    out.len = len / 2;
    return SAR_OK;
}

// Checks and decodes a data text of 1..maxDigits digits; c = number of whole bytes.
int ParseData(const char* data, size_t maxDigits, DataBuffer& out, size_t& c) {
    if (!data) return SAR_INVALIDPARAMERR;
    const size_t len = BoundedLength(data, maxDigits);
    if (len == 0) return SAR_INVALIDPARAMERR;
    if (len > maxDigits) return SAR_INDATALENERR;
    if (!AllHex(data, len)) return SAR_INDATAERR;
    DecodeHex(out.bytes, data, len);
    c = len / 2;
    return SAR_OK;
}

void Des1(const uint8_t key[8], uint8_t block[8], bool encrypt) {
    descore::RoundKeys rk;
    descore::MakeRoundKeys(key, rk);
    const uint64_t in = LoadBlock(block);
    StoreBlock(block, encrypt ? descore::Encrypt(in, rk) : descore::Decrypt(in, rk));
    SecureWipe(&rk, sizeof(rk));
}

void Des3(const uint8_t key[16], uint8_t block[8], bool encrypt) {
    descore::RoundKeys k1, k2;
    descore::MakeRoundKeys(key, k1);
    descore::MakeRoundKeys(key + 8, k2);
    uint64_t v = LoadBlock(block);
    if (encrypt)
        v = descore::Encrypt(descore::Decrypt(descore::Encrypt(v, k1), k2), k1);
    else
        v = descore::Decrypt(descore::Encrypt(descore::Decrypt(v, k1), k2), k1);
    StoreBlock(block, v);
    SecureWipe(&k1, sizeof(k1));
    SecureWipe(&k2, sizeof(k2));
}

// Output rule shared by Des and Mac.
int WriteText(const uint8_t* bytes, size_t count, char* out, int* outLen) {
    if (!out) return SAR_OK;
    const size_t n = 2 * count;
    const int capacity = *outLen;
    *outLen = static_cast<int>(n);
    if (capacity < 0 || static_cast<size_t>(capacity) <= n) return SAR_BUFFER_TOO_SMALL;
    EncodeHex(out, bytes, count);
    out[n] = '\0';
    return SAR_OK;
}

}  // namespace

int Asc2Bcd(char* out, const char* text, int len) {
    if (len <= 0) return 1;
    if (!out || !text) return 0;
    if (!AllHex(text, static_cast<size_t>(len))) return 0;
    DecodeHex(reinterpret_cast<uint8_t*>(out), text, static_cast<size_t>(len));
    return 1;
}

int Bcd2Asc(char* out, const char* bytes, int len) {
    if (len <= 0 || !out || !bytes) return 1;
    EncodeHex(out, reinterpret_cast<const uint8_t*>(bytes), static_cast<size_t>(len));
    return 1;
}

void DES_C_DES(const unsigned char key[8], unsigned char block[8], int encrypt) {
    if (key && block) Des1(key, block, encrypt != 0);
}

void DES_C_DDES(const unsigned char key[16], unsigned char block[8], bool encrypt) {
    if (key && block) Des3(key, block, encrypt);
}

int Des(const char* data, const char* key, bool encrypt, char* out, int* outLen) {
    if (out && !outLen) return SAR_INVALIDPARAMERR;
    DataBuffer buf;
    size_t c = 0;
    int rc = ParseData(data, kMaxDesDigits, buf, c);
    if (rc != SAR_OK) return rc;
    KeyBytes k;
    rc = ParseKey(key, k);
    if (rc != SAR_OK) return rc;

    if (c % 8) {
        buf.bytes[c] = 0x80;  // the rest of the block is already zero
        c += 8 - c % 8;
    }
    for (size_t off = 0; off < c; off += 8) {
        if (k.len == 16)
            Des3(k.bytes, buf.bytes + off, encrypt);
        else
            Des1(k.bytes, buf.bytes + off, encrypt);
    }
    return WriteText(buf.bytes, c, out, outLen);
}

int Mac(const char* iv, const char* data, const char* key, char* out, int* outLen) {
    if (out && !outLen) return SAR_INVALIDPARAMERR;
    if (!iv) return SAR_INVALIDPARAMERR;
    const size_t ivLen = BoundedLength(iv, kMaxIvDigits);
    if (ivLen == 0 || ivLen > kMaxIvDigits) return SAR_INVALIDPARAMERR;
    if (!AllHex(iv, ivLen)) return SAR_INDATAERR;
    uint8_t chain[8] = {0};
    DecodeHex(chain, iv, ivLen);

    DataBuffer buf;
    size_t c = 0;
    int rc = ParseData(data, kMaxMacDigits, buf, c);
    if (rc != SAR_OK) return rc;
    KeyBytes k;
    rc = ParseKey(key, k);
    if (rc != SAR_OK) return rc;

    buf.bytes[c] = 0x80;
    c += 8 - c % 8;
    for (size_t off = 0; off < c; off += 8) {
        for (int i = 0; i < 8; ++i) chain[i] ^= buf.bytes[off + i];
        if (off + 8 == c && k.len == 16)
            Des3(k.bytes, chain, true);
        else
            Des1(k.bytes, chain, true);
    }
    rc = WriteText(chain, 4, out, outLen);
    SecureWipe(chain, sizeof(chain));
    return rc;
}
