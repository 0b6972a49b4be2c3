/*
 * Ties the exported sm4_* calls to an SM4 implementation path and holds the pieces every path
 * shares. The key schedules build round keys with the active path's S-box function, and decryption
 * reverses their order. The crypt calls round the length up to whole blocks and run the active
 * path's ECB or CBC kernel. g_paths is built from the portable path, the architecture table and
 * PassesSelfTest, which compares a candidate with the portable code. CbcDecWithEcb gives a path
 * CBC decryption from a multi-block ECB kernel alone.
 */
#include "algrithm/sm4.h"

#include <array>
#include <cstring>

#include "algrithm/sm4_impl.h"
#include "util/Endian.h"
#include "util/SecureMemory.h"

namespace sm4_impl {
namespace {

constexpr uint32_t kFk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// CK[i] byte j = (4i + j) * 7 mod 256.
constexpr std::array<uint32_t, 32> MakeCk() {
    std::array<uint32_t, 32> ck{};
    for (int i = 0; i < 32; ++i) {
        uint32_t w = 0;
        // The uint8_t cast keeps the low byte: CK[0] = 0x00070e15 from bytes 0, 7, 14 and 21, and
        // i = 10, j = 0 gives 280, stored as 24.
        for (int j = 0; j < 4; ++j) w = (w << 8) | static_cast<uint8_t>((4 * i + j) * 7);
        ck[i] = w;
    }
    return ck;
}
constexpr std::array<uint32_t, 32> kCk = MakeCk();

}  // namespace

// Four rolling words: step i replaces K[i] with K[i] ^ T'(K[i+1] ^ K[i+2] ^ K[i+3] ^ CK[i]), where
// T' is tau followed by the mix with rotations 13 and 23, and the new word becomes round key i.
void ExpandKey(uint32_t (*tau)(uint32_t), const uint8_t key[16], uint32_t rk[32]) {
    auto KeyT = [tau](uint32_t x) {
        uint32_t b = tau(x);
        return b ^ Rotl(b, 13) ^ Rotl(b, 23);
    };
    uint32_t k0 = LoadBE32(key) ^ kFk[0], k1 = LoadBE32(key + 4) ^ kFk[1];
    uint32_t k2 = LoadBE32(key + 8) ^ kFk[2], k3 = LoadBE32(key + 12) ^ kFk[3];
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

void CbcDecWithEcb(void (*ecb)(const uint32_t*, const uint8_t*, uint8_t*, size_t), size_t chunk, const uint32_t rk[32],
                   uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    // The ciphertext of a chunk is kept aside first, so that in == out works.
    constexpr size_t kMaxChunk = 64;
    // Bytes 0 to 15 hold the previous ciphertext block and the rest hold the chunk's ciphertext,
    // so XORing out byte i with saved[i] pairs each decrypted block with the one before it: with n
    // = 3, block 0 takes the old IV, block 1 takes C0, block 2 takes C1, and C2 moves to the front
    // for the next chunk.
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
    // The IV becomes the last ciphertext block so that a later call continues the chain; with zero
    // blocks it stays as given.
    std::memcpy(iv, saved, 16);
}

namespace {

bool Always() { return true; }

const Impl kPortable = {"portable", Always, TauPortable, EcbPortable, CbcDecPortable, CbcEncPortable};

// A path joins only when the processor offers its instructions and it agrees with the portable
// code on the standard's example and on a run of blocks long enough for every kernel width.
bool PassesSelfTest(const Impl& impl) {
    static const uint8_t kKey[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                     0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
    static const uint8_t kCipher[16] = {0x68, 0x1e, 0xdf, 0x34, 0xd2, 0x06, 0x96, 0x5e,
                                        0x86, 0xb3, 0xe9, 0x4f, 0x53, 0x6e, 0x42, 0x46};
    // 71 blocks means four batches of 16 plus 7 for the portable path, 17 passes of four plus 3
    // single blocks for the four-block loops, and one full 64-block chunk plus 7 for
    // CbcDecWithEcb.
    constexpr size_t kBlocks = 71;
    uint32_t rk[32], rkImpl[32];
    ExpandKey(TauPortable, kKey, rk);
    ExpandKey(impl.tau, kKey, rkImpl);
    if (std::memcmp(rk, rkImpl, sizeof rk) != 0) return false;
    // x * 0x01010101 repeats x in all four bytes and the XOR inverts two of them, so as x runs
    // from 0 to 255 every byte position sees every S-box input.
    for (uint32_t x = 0; x < 256; ++x)
        if (impl.tau(x * 0x01010101u ^ 0x00ff00ffu) != TauPortable(x * 0x01010101u ^ 0x00ff00ffu)) return false;
    uint8_t in[16 * kBlocks], want[16 * kBlocks], got[16 * kBlocks];
    for (size_t i = 0; i < sizeof in; ++i) in[i] = static_cast<uint8_t>(i * 31 + 7);
    // The key doubles as the first plaintext block, so the portable output is checked against
    // kCipher before it serves as the reference.
    std::memcpy(in, kKey, 16);
    EcbPortable(rk, in, want, kBlocks);
    impl.ecb(rk, in, got, kBlocks);
    if (std::memcmp(want, kCipher, 16) != 0 || std::memcmp(got, want, sizeof got) != 0) return false;
    // Both CBC runs start from zero IVs, and the updated IVs carry into the decryption check, so
    // they must also agree after encryption.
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

// Rounds up to whole blocks and maps zero or negative lengths to none: 17 gives 2, and 16 gives 1.
size_t BlockCount(int length) { return length <= 0 ? 0 : (static_cast<size_t>(length) + 15) / 16; }

}  // namespace

void sm4_setkey_enc(sm4_context* ctx, const unsigned char key[16]) {
    ctx->mode = SM4_ENCRYPT;
    sm4_impl::ExpandKey(sm4_impl::Paths().Active().tau, key, ctx->sk);
}

void sm4_setkey_dec(sm4_context* ctx, const unsigned char key[16]) {
    ctx->mode = SM4_DECRYPT;
    sm4_impl::ExpandKey(sm4_impl::Paths().Active().tau, key, ctx->sk);
    // Decryption runs the encryption rounds with the round keys reversed; swapping the first 16
    // with the last 16 reverses all 32 exactly once.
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
    // Any mode other than SM4_ENCRYPT decrypts; ctx->mode is not read here.
    if (mode == SM4_ENCRYPT)
        impl.cbc_enc(ctx->sk, iv, input, output, blocks);
    else
        impl.cbc_dec(ctx->sk, iv, input, output, blocks);
}
