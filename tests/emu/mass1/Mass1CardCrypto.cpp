/*
 * Implements the emulated card's DES primitives on OpenSSL's EVP interface: two-key triple DES in
 * ECB, a four-byte retail MAC, and random bytes. Single DES is run as EDE with both key halves
 * equal, so one EVP helper serves both ciphers. The MAC chains blocks through single DES under K1,
 * then finishes with D(K2) and E(K1).
 */
#include "emu/mass1/Mass1CardCrypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace mass1emu {
namespace {

// One EVP pass of two-key triple DES in ECB without padding.
bool EdeEcb(const uint8_t key[16], const uint8_t* in, size_t n, bool encrypt, uint8_t* out) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return false;
    int len1 = 0, len2 = 0;
    // Padding is off, so output length equals input length. The final length check fails the call
    // unless n is a whole number of 8-byte blocks.
    bool ok = EVP_CipherInit_ex(ctx, EVP_des_ede_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
              EVP_CipherUpdate(ctx, out, &len1, in, static_cast<int>(n)) == 1 &&
              EVP_CipherFinal_ex(ctx, out + len1, &len2) == 1 && static_cast<size_t>(len1 + len2) == n;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// Single DES as EDE with both halves equal to the one key.
void DesBlock(const uint8_t k8[8], uint8_t block[8], bool encrypt) {
    uint8_t k[16];
    // With both halves equal, the steps E(K), D(K), E(K) reduce to a single DES pass.
    for (int i = 0; i < 8; ++i) k[i] = k[i + 8] = k8[i];
    uint8_t out[8];
    if (!EdeEcb(k, block, 8, encrypt, out)) throw std::runtime_error("DES failed");
    for (int i = 0; i < 8; ++i) block[i] = out[i];
}

}  // namespace

bool Des3Ecb(const Bytes& key16, const Bytes& data, bool encrypt, Bytes& out) {
    if (key16.size() != 16 || data.size() % 8 != 0) return false;
    out.assign(data.size(), 0);
    // Empty data succeeds with empty output and never reaches OpenSSL.
    if (data.empty()) return true;
    return EdeEcb(key16.data(), data.data(), data.size(), encrypt, out.data());
}

Bytes RetailMac4(const Bytes& key16, const Bytes& iv8, const Bytes& data) {
    Bytes padded = data;
    // Padding is always added: 8 data bytes become 16, ending in 80 followed by seven zero bytes.
    padded.push_back(0x80);
    while (padded.size() % 8) padded.push_back(0x00);
    uint8_t chain[8] = {0};
    // A short or empty initial value leaves the remaining chain bytes zero.
    for (size_t i = 0; i < 8 && i < iv8.size(); ++i) chain[i] = iv8[i];
    const uint8_t* k1 = key16.data();
    const uint8_t* k2 = key16.data() + 8;
    for (size_t off = 0; off < padded.size(); off += 8) {
        for (int i = 0; i < 8; ++i) chain[i] ^= padded[off + i];
        DesBlock(k1, chain, true);
    }
    DesBlock(k2, chain, false);
    DesBlock(k1, chain, true);
    return Bytes(chain, chain + 4);
}

Bytes RandomBytes(size_t n) {
    Bytes b(n);
    // A request for zero bytes returns an empty vector without calling RAND_bytes.
    if (n && RAND_bytes(b.data(), static_cast<int>(n)) != 1) throw std::runtime_error("RAND_bytes failed");
    return b;
}

}  // namespace mass1emu
