#include "algrithm/sm4.h"

#include <array>
#include <cstring>

#include "algrithm/sm4_impl.h"
#include "algrithm/sm4_rounds.h"
#include "util/SecureMemory.h"

namespace sm4_impl {
namespace {

constexpr uint8_t kSbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05, 0x2b, 0x67, 0x9a,
    0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99, 0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef,
    0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62, 0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80,
    0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6, 0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19,
    0xe6, 0x85, 0x4f, 0xa8, 0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d,
    0x35, 0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87, 0xd4, 0x00,
    0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e, 0xea, 0xbf, 0x8a, 0xd2, 0x40,
    0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1, 0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55,
    0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3, 0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23,
    0xab, 0x0d, 0x53, 0x4e, 0x6f, 0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c,
    0x5b, 0x51, 0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8, 0x0a,
    0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0, 0x89, 0x69, 0x97, 0x4a,
    0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84, 0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d,
    0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48};

constexpr uint32_t kFk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// CK[i] byte j = (4i + j) * 7 mod 256.
constexpr std::array<uint32_t, 32> MakeCk() {
    std::array<uint32_t, 32> ck{};
    for (int i = 0; i < 32; ++i) {
        uint32_t w = 0;
        for (int j = 0; j < 4; ++j) w = (w << 8) | static_cast<uint8_t>((4 * i + j) * 7);
        ck[i] = w;
    }
    return ck;
}
constexpr std::array<uint32_t, 32> kCk = MakeCk();

// Tables of the round function T = L(tau(.)), one per byte position of the word, so that a
// round is four look-ups: Tn[b] = L(S[b] << (24 - 8n)).
constexpr uint32_t LinearL(uint32_t b) { return b ^ Rotl(b, 2) ^ Rotl(b, 10) ^ Rotl(b, 18) ^ Rotl(b, 24); }
constexpr std::array<std::array<uint32_t, 256>, 4> MakeTables() {
    std::array<std::array<uint32_t, 256>, 4> t{};
    for (int n = 0; n < 4; ++n)
        for (int b = 0; b < 256; ++b) t[n][b] = LinearL(static_cast<uint32_t>(kSbox[b]) << (24 - 8 * n));
    return t;
}

inline void XorBlock(uint8_t* dst, const uint8_t* a, const uint8_t* b) {
    for (int i = 0; i < 16; ++i) dst[i] = a[i] ^ b[i];
}

}  // namespace

alignas(64) const std::array<std::array<uint32_t, 256>, 4> kRoundTables = MakeTables();

uint32_t TauTable(uint32_t x) {
    return (uint32_t(kSbox[x >> 24]) << 24) | (uint32_t(kSbox[(x >> 16) & 0xff]) << 16) |
           (uint32_t(kSbox[(x >> 8) & 0xff]) << 8) | kSbox[x & 0xff];
}

void ExpandKey(uint32_t (*tau)(uint32_t), const uint8_t key[16], uint32_t rk[32]) {
    auto KeyT = [tau](uint32_t x) {
        uint32_t b = tau(x);
        return b ^ Rotl(b, 13) ^ Rotl(b, 23);
    };
    uint32_t k0 = Load32(key) ^ kFk[0], k1 = Load32(key + 4) ^ kFk[1];
    uint32_t k2 = Load32(key + 8) ^ kFk[2], k3 = Load32(key + 12) ^ kFk[3];
    for (int i = 0; i < 32; i += 4) {
        k0 ^= KeyT(k1 ^ k2 ^ k3 ^ kCk[i]);
        rk[i] = k0;
        k1 ^= KeyT(k2 ^ k3 ^ k0 ^ kCk[i + 1]);
        rk[i + 1] = k1;
        k2 ^= KeyT(k3 ^ k0 ^ k1 ^ kCk[i + 2]);
        rk[i + 2] = k2;
        k3 ^= KeyT(k0 ^ k1 ^ k2 ^ kCk[i + 3]);
        rk[i + 3] = k3;
    }
    k0 = k1 = k2 = k3 = 0;
}

namespace {

SM4_DEFINE_ENCRYPT_WORDS(EncryptWords, , SM4_BYTE2_SHIFT, SM4_BYTE1_SHIFT)

}  // namespace

void EncryptBlock(const uint32_t rk[32], const uint8_t in[16], uint8_t out[16]) {
    uint32_t w0 = Load32(in), w1 = Load32(in + 4), w2 = Load32(in + 8), w3 = Load32(in + 12);
    EncryptWords(rk, w0, w1, w2, w3);
    Store32(out, w0);
    Store32(out + 4, w1);
    Store32(out + 8, w2);
    Store32(out + 12, w3);
}

void EcbPortable(const uint32_t rk[32], const uint8_t* in, uint8_t* out, size_t blocks) {
    for (size_t i = 0; i < blocks; ++i) EncryptBlock(rk, in + 16 * i, out + 16 * i);
}

SM4_DEFINE_CBC_ENC(CbcEncPortable, , EncryptWords)

void CbcDecPortable(const uint32_t rk[32], uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    uint8_t saved[16], plain[16];
    for (size_t i = 0; i < blocks; ++i) {
        std::memcpy(saved, in + 16 * i, 16);
        EncryptBlock(rk, saved, plain);
        XorBlock(out + 16 * i, plain, iv);
        std::memcpy(iv, saved, 16);
    }
    SecureWipe(plain, sizeof plain);
}

void CbcDecWithEcb(void (*ecb)(const uint32_t*, const uint8_t*, uint8_t*, size_t), size_t chunk, const uint32_t rk[32],
                   uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    // The ciphertext of a chunk is kept aside first, so that in == out works.
    constexpr size_t kMaxChunk = 64;
    alignas(64) uint8_t saved[kMaxChunk * 16 + 16];
    if (chunk > kMaxChunk) chunk = kMaxChunk;
    std::memcpy(saved, iv, 16);
    while (blocks > 0) {
        size_t n = blocks < chunk ? blocks : chunk;
        std::memcpy(saved + 16, in, 16 * n);
        ecb(rk, saved + 16, out, n);
        for (size_t i = 0; i < 16 * n; ++i) out[i] ^= saved[i];
        std::memcpy(saved, saved + 16 * n, 16);
        in += 16 * n;
        out += 16 * n;
        blocks -= n;
    }
    std::memcpy(iv, saved, 16);
}

namespace {

bool Always() { return true; }

const Impl kPortable = {"portable", Always, TauTable, EcbPortable, CbcDecPortable, CbcEncPortable};

// A path joins only when the processor offers its instructions and it agrees with the portable
// code on the standard's example and on a run of blocks long enough for every kernel width.
bool PassesSelfTest(const Impl& impl) {
    static const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                     0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    static const uint8_t kCipher[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                                        0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
    constexpr size_t kBlocks = 71;
    uint32_t rk[32], rkImpl[32];
    ExpandKey(TauTable, kKey, rk);
    ExpandKey(impl.tau, kKey, rkImpl);
    if (std::memcmp(rk, rkImpl, sizeof rk) != 0) return false;
    for (uint32_t x = 0; x < 256; ++x)
        if (impl.tau(x * 0x01010101u ^ 0x00ff00ffu) != TauTable(x * 0x01010101u ^ 0x00ff00ffu)) return false;
    uint8_t in[16 * kBlocks], want[16 * kBlocks], got[16 * kBlocks];
    for (size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<uint8_t>(i * 31 + 7);
    std::memcpy(in, kKey, 16);
    EcbPortable(rk, in, want, kBlocks);
    impl.ecb(rk, in, got, kBlocks);
    if (std::memcmp(want, kCipher, 16) != 0 || std::memcmp(got, want, sizeof got) != 0) return false;
    uint8_t iv1[16] = {0}, iv2[16] = {0};
    CbcEncPortable(rk, iv1, in, want, kBlocks);
    impl.cbc_enc(rk, iv2, in, got, kBlocks);
    if (std::memcmp(got, want, sizeof got) != 0 || std::memcmp(iv1, iv2, 16) != 0) return false;
    CbcDecPortable(rk, iv1, in, want, kBlocks);
    impl.cbc_dec(rk, iv2, in, got, kBlocks);
    return std::memcmp(got, want, sizeof got) == 0 && std::memcmp(iv1, iv2, 16) == 0;
}

IMPL_PATHS_CONSTINIT ImplPaths<Impl> g_paths(kPortable, kArchImpls, kArchImplCount, PassesSelfTest);

}  // namespace

ImplPaths<Impl>& Paths() { return g_paths; }

}  // namespace sm4_impl

namespace {

size_t BlockCount(int length) { return length <= 0 ? 0 : (static_cast<size_t>(length) + 15) / 16; }

}  // namespace

void sm4_setkey_enc(sm4_context* ctx, const unsigned char key[16]) {
    ctx->mode = SM4_ENCRYPT;
    sm4_impl::ExpandKey(sm4_impl::Paths().Active().tau, key, ctx->sk);
}

void sm4_setkey_dec(sm4_context* ctx, const unsigned char key[16]) {
    ctx->mode = SM4_DECRYPT;
    sm4_impl::ExpandKey(sm4_impl::Paths().Active().tau, key, ctx->sk);
    for (int i = 0; i < 16; ++i) {
        uint32_t t = ctx->sk[i];
        ctx->sk[i] = ctx->sk[31 - i];
        ctx->sk[31 - i] = t;
    }
}

void sm4_crypt_ecb(sm4_context* ctx, int /*mode*/, int length, const unsigned char* input, unsigned char* output) {
    size_t blocks = BlockCount(length);
    if (blocks) sm4_impl::Paths().Active().ecb(ctx->sk, input, output, blocks);
}

void sm4_crypt_cbc(sm4_context* ctx, int mode, int length, unsigned char iv[16], const unsigned char* input,
                   unsigned char* output) {
    size_t blocks = BlockCount(length);
    if (!blocks) return;
    const sm4_impl::Impl& impl = sm4_impl::Paths().Active();
    if (mode == SM4_ENCRYPT)
        impl.cbc_enc(ctx->sk, iv, input, output, blocks);
    else
        impl.cbc_dec(ctx->sk, iv, input, output, blocks);
}
