/*
 * Provides the card's cryptography through OpenSSL. SM4 in ECB or CBC runs with padding off, and
 * it underlies the 4-byte CBC MAC, the sealed message format and the per-family session cipher. A
 * PIN key is derived with SHA-1, and digests are computed in one shot. The RSA part does a raw
 * public exponentiation and PKCS#1 v1.5 type 1 and type 2 padding. It also splits a DER RSA key
 * into big-endian fields of fixed width.
 */
#include "emu/mass2/Mass2CardCrypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace mass2emu {

namespace {

bool Sm4Run(const EVP_CIPHER* cipher, const Bytes& key, const uint8_t* iv, const Bytes& data, bool encrypt,
            Bytes& out) {
    // The key must be 16 bytes and the data whole blocks, because padding is off. On this refusal
    // `out` is left untouched.
    if (key.size() != 16 || data.size() % 16) return false;
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // The extra 16 bytes give EVP_CipherFinal_ex room, and the resize trims the output back to the
    // input length.
    out.assign(data.size() + 16, 0);
    int n = 0, m = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1) return false;
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + n, &m) != 1) return false;
    out.resize(static_cast<size_t>(n + m));
    return true;
}

}  // namespace

bool Sm4Ecb(const Bytes& key, const Bytes& data, bool encrypt, Bytes& out) {
    return Sm4Run(EVP_sm4_ecb(), key, nullptr, data, encrypt, out);
}

Bytes Sm4CbcMac4(const Bytes& key, const Bytes& iv, const Bytes& data) {
    Bytes padded(data);
    padded.push_back(0x80);
    while (padded.size() % 16) padded.push_back(0);
    Bytes out;
    if (iv.size() != 16 || !Sm4Run(EVP_sm4_cbc(), key, iv.data(), padded, true, out)) return {};
    // The MAC is the first 4 bytes of the last CBC block, and it is empty when the IV or key is
    // rejected.
    return Bytes(out.end() - 16, out.end() - 12);
}

Bytes PinKey(const std::string& pin) {
    uint8_t digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const uint8_t*>(pin.data()), pin.size(), digest);
    // Only the first 16 of the 20 digest bytes are kept, giving an SM4 key.
    return Bytes(digest, digest + 16);
}

Bytes SealMessage(const Bytes& key, const Bytes& data) {
    Bytes block(2 + data.size());
    // The block starts with the data length in little-endian order. Five data bytes give 2 + 5 + 1
    // = 8 bytes, padded to one 16-byte block.
    block[0] = static_cast<uint8_t>(data.size());
    block[1] = static_cast<uint8_t>(data.size() >> 8);
    std::copy(data.begin(), data.end(), block.begin() + 2);
    block.push_back(0x80);
    while (block.size() % 16) block.push_back(0);
    Bytes out;
    // The result is not checked. With a key that is not 16 bytes, `out` stays empty.
    Sm4Ecb(key, block, true, out);
    return out;
}

bool OpenMessage(const Bytes& key, const Bytes& message, Bytes& data) {
    Bytes block;
    if (message.empty() || !Sm4Ecb(key, message, false, block)) return false;
    size_t n = block[0] | static_cast<size_t>(block[1]) << 8;
    if (2 + n + 1 > block.size() || block[2 + n] != 0x80) return false;
    size_t padded = (2 + n + 1 + 15) / 16 * 16;
    // Rejects trailing blocks past the padding. With n = 5 the block must be exactly 16 bytes.
    if (padded != block.size()) return false;
    for (size_t i = 2 + n + 1; i < block.size(); ++i)
        if (block[i] != 0) return false;
    data.assign(block.begin() + 2, block.begin() + 2 + static_cast<long>(n));
    return true;
}

Bytes RandomBytes(size_t n) {
    Bytes b(n);
    // Zero bytes skip RAND_bytes. A generator failure throws instead of returning short data.
    if (n && RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes failed");
    return b;
}

Bytes PlaceholderKey(uint32_t family, const Bytes& key) {
    Bytes k(key);
    // Each key byte is XORed with the family's mask, and family 4 leaves the key unchanged.
    const uint8_t mask = family == 1 ? 0x5A : family == 2 ? 0xA5 : 0x00;  // PlaceholderSm1 / PlaceholderSsf33
    for (auto& b : k) b ^= mask;
    return k;
}

bool SessionBlock(uint32_t family, const Bytes& key, const Bytes& in, bool encrypt, Bytes& out) {
    if (family != 1 && family != 2 && family != 4) return false;
    // All three families run SM4 ECB, each on its own masked key.
    return Sm4Ecb(PlaceholderKey(family, key), in, encrypt, out);
}

Bytes DigestOf(int alg, const Bytes& data) {
    const EVP_MD* md = alg == 1 ? EVP_sm3() : alg == 2 ? EVP_sha1() : alg == 4 ? EVP_sha256() : nullptr;
    if (!md) return {};
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out, &n, md, nullptr) != 1) return {};
    return Bytes(out, out + n);
}

namespace {

struct BnFree {
    // Clears the number's memory before freeing it, because these values hold private RSA parts.
    void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn ToBn(const Bytes& b) { return Bn(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr)); }

bool ToBytes(const BIGNUM* bn, size_t width, Bytes& out) {
    out.assign(width, 0);
    // Left-pads with zeros to `width`. A value too long for the width makes BN_bn2binpad fail, and
    // so the call returns false.
    return BN_bn2binpad(bn, out.data(), static_cast<int>(width)) == static_cast<int>(width);
}

}  // namespace

bool RsaPublicExp(const Bytes& n, const Bytes& e, const Bytes& in, Bytes& out) {
    Bn bn = ToBn(n), be = ToBn(e), m = ToBn(in), c(BN_new());
    std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(BN_CTX_new(), BN_CTX_free);
    // The input must be below the modulus, and the output is as wide as n.
    if (!bn || !be || !m || !c || !ctx || BN_is_zero(bn.get()) || BN_cmp(m.get(), bn.get()) >= 0) return false;
    return BN_mod_exp(c.get(), m.get(), be.get(), bn.get(), ctx.get()) == 1 && ToBytes(c.get(), n.size(), out);
}

bool Pkcs1Type2Pad(const Bytes& data, size_t k, Bytes& block) {
    if (k < 11 || data.size() > k - 11) return false;
    block.assign(k, 0);
    block[1] = 0x02;
    const size_t padding = k - 3 - data.size();
    for (size_t i = 0; i < padding; ++i) {
        uint8_t b = 0;
        while (b == 0) b = RandomBytes(1)[0];
        block[2 + i] = b;
    }
    std::copy(data.begin(), data.end(), block.begin() + static_cast<long>(3 + padding));
    return true;
}

Bytes Pkcs1Type1Pad(const Bytes& data, size_t k) {
    if (k < 11 || data.size() > k - 11) return {};
    Bytes block(k, 0xFF);
    block[0] = 0x00;
    block[1] = 0x01;
    // With k = 128 and 35 data bytes, the separator sits at index 92 and bytes 2 to 91 stay 0xFF.
    block[k - data.size() - 1] = 0x00;
    std::copy(data.begin(), data.end(), block.end() - static_cast<long>(data.size()));
    return block;
}

bool RsaKeyFromDer(const Bytes& der, Bytes& n, Bytes& e, Bytes& p, Bytes& q, Bytes& dp, Bytes& dq, Bytes& qinv) {
    EVP_PKEY* raw = nullptr;
    std::unique_ptr<OSSL_DECODER_CTX, decltype(&OSSL_DECODER_CTX_free)> dctx(
        OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", "type-specific", "RSA", EVP_PKEY_KEYPAIR, nullptr, nullptr),
        OSSL_DECODER_CTX_free);
    const unsigned char* in = der.data();
    size_t left = der.size();
    if (!dctx || OSSL_DECODER_from_data(dctx.get(), &in, &left) != 1 || !raw) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(raw, EVP_PKEY_free);
    // k is the modulus length in bytes. It sets the widths: n takes k bytes and each CRT part
    // takes k/2.
    const size_t k = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    const char* names[] = {OSSL_PKEY_PARAM_RSA_N,           OSSL_PKEY_PARAM_RSA_E,
                           OSSL_PKEY_PARAM_RSA_FACTOR1,     OSSL_PKEY_PARAM_RSA_FACTOR2,
                           OSSL_PKEY_PARAM_RSA_EXPONENT1,   OSSL_PKEY_PARAM_RSA_EXPONENT2,
                           OSSL_PKEY_PARAM_RSA_COEFFICIENT1};
    Bytes* fields[] = {&n, &e, &p, &q, &dp, &dq, &qinv};
    // e is fixed to 4 bytes, so 65537 comes out as 00 01 00 01.
    const size_t widths[] = {k, 4, k / 2, k / 2, k / 2, k / 2, k / 2};
    for (int i = 0; i < 7; ++i) {
        BIGNUM* value = nullptr;
        if (EVP_PKEY_get_bn_param(key.get(), names[i], &value) != 1) return false;
        Bn b(value);
        // A part that does not fit its width fails the whole decode, and fields already written
        // keep their new values.
        if (!ToBytes(b.get(), widths[i], *fields[i])) return false;
    }
    return true;
}

}  // namespace mass2emu
