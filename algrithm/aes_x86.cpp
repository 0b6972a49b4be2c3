// AES on x86-64, in three paths:
//   ssse3        for processors without AES instructions: byte permutes (aes_vperm.h), four
//                blocks at a time;
//   aesni        eight blocks at a time where the mode allows it (ECB both ways, CBC decryption),
//                so that the rounds of independent blocks overlap in the pipeline;
//   vaes-avx512  the same modes 32 blocks at a time, four to a 512-bit register (VAES), the rest
//                of a run on the aesni kernels.
// CBC encryption is one chain on all; with AES-NI its step to the next block is folded into the
// last round.
#include "algrithm/aes_impl.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include "algrithm/aes_vperm.h"

#include "algrithm/cpu_features.h"
#include "util/SecureMemory.h"

// GCC 12's AVX-512 headers start some intrinsics from a deliberately undefined register value.
#pragma GCC diagnostic ignored "-Wuninitialized"

#define AES_TGT __attribute__((target("sse2,aes")))
#define AES_TGT_VAES __attribute__((target("avx512f,vaes,aes")))

namespace aes_impl {
namespace {

// The round keys of a call, in registers where the compiler can keep them; wiped after the call.
template <unsigned R>
struct RoundKeys {
    __m128i k[R + 1];
    AES_TGT explicit RoundKeys(const uint8_t* bytes) {
        for (unsigned i = 0; i <= R; ++i) k[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
    }
    ~RoundKeys() { SecureWipe(k, sizeof(k)); }
};

AES_TGT inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
AES_TGT inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

template <unsigned R>
AES_TGT inline __m128i EncryptOne(const __m128i* k, __m128i b) {
    b = _mm_xor_si128(b, k[0]);
#pragma GCC unroll 14
    for (unsigned r = 1; r < R; ++r) b = _mm_aesenc_si128(b, k[r]);
    return _mm_aesenclast_si128(b, k[R]);
}

template <unsigned R>
AES_TGT inline __m128i DecryptOne(const __m128i* k, __m128i b) {
    b = _mm_xor_si128(b, k[0]);
#pragma GCC unroll 14
    for (unsigned r = 1; r < R; ++r) b = _mm_aesdec_si128(b, k[r]);
    return _mm_aesdeclast_si128(b, k[R]);
}

// Eight blocks through the rounds side by side.
template <unsigned R, bool kDecrypt>
AES_TGT inline void Rounds8(const __m128i* k, __m128i* b) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) b[i] = _mm_xor_si128(b[i], k[0]);
#pragma GCC unroll 14
    for (unsigned r = 1; r < R; ++r) {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) b[i] = kDecrypt ? _mm_aesdec_si128(b[i], k[r]) : _mm_aesenc_si128(b[i], k[r]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) b[i] = kDecrypt ? _mm_aesdeclast_si128(b[i], k[R]) : _mm_aesenclast_si128(b[i], k[R]);
}

template <unsigned R, bool kDecrypt>
AES_TGT void Ecb(const Schedule& s, const uint8_t* in, uint8_t* out, size_t blocks) {
    const RoundKeys<R> keys(kDecrypt ? s.dec : s.enc);
    for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
        __m128i b[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) b[i] = Load(in + 16 * i);
        Rounds8<R, kDecrypt>(keys.k, b);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) Store(out + 16 * i, b[i]);
    }
    for (; blocks; --blocks, in += 16, out += 16)
        Store(out, kDecrypt ? DecryptOne<R>(keys.k, Load(in)) : EncryptOne<R>(keys.k, Load(in)));
}

// C[i] = E(P[i] ^ C[i-1]). The last round is run twice on the same state: with the last round key
// for the ciphertext, and with that key ^ K0 ^ P[i+1], which gives the next block's state after its
// first key addition directly, so the chain carries no separate exclusive-or.
template <unsigned R>
AES_TGT void CbcEnc(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    if (blocks == 0) return;
    const RoundKeys<R> keys(s.enc);
    const __m128i* k = keys.k;
    const __m128i lastAndFirst = _mm_xor_si128(k[R], k[0]);
    __m128i x = _mm_xor_si128(_mm_xor_si128(Load(in), Load(iv)), k[0]);
    __m128i c = x;
    for (size_t i = 0; i < blocks; ++i) {
#pragma GCC unroll 14
        for (unsigned r = 1; r < R; ++r) x = _mm_aesenc_si128(x, k[r]);
        c = _mm_aesenclast_si128(x, k[R]);
        if (i + 1 < blocks) x = _mm_aesenclast_si128(x, _mm_xor_si128(lastAndFirst, Load(in + 16 * (i + 1))));
        Store(out + 16 * i, c);
    }
    Store(iv, c);
}

// P[i] = D(C[i]) ^ C[i-1]: eight blocks at a time. Every ciphertext block a group needs is read
// before the group's first store, so `in` may be `out`.
template <unsigned R>
AES_TGT void CbcDec(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    const RoundKeys<R> keys(s.dec);
    __m128i prev = Load(iv);
    for (; blocks >= 8; blocks -= 8, in += 128, out += 128) {
        __m128i b[8];
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) b[i] = Load(in + 16 * i);
        Rounds8<R, true>(keys.k, b);
        b[0] = _mm_xor_si128(b[0], prev);
#pragma GCC unroll 7
        for (int i = 1; i < 8; ++i) b[i] = _mm_xor_si128(b[i], Load(in + 16 * (i - 1)));
        prev = Load(in + 112);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i) Store(out + 16 * i, b[i]);
    }
    for (; blocks; --blocks, in += 16, out += 16) {
        const __m128i c = Load(in);
        Store(out, _mm_xor_si128(DecryptOne<R>(keys.k, c), prev));
        prev = c;
    }
    Store(iv, prev);
}

// The round keys of a call, each in all four lanes of a 512-bit register; wiped after the call.
template <unsigned R>
struct WideKeys {
    __m512i k[R + 1];
    AES_TGT_VAES explicit WideKeys(const uint8_t* bytes) {
        for (unsigned i = 0; i <= R; ++i)
            k[i] = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i)));
    }
    ~WideKeys() { SecureWipe(k, sizeof(k)); }
};

AES_TGT_VAES inline __m512i LoadWide(const uint8_t* p) { return _mm512_loadu_si512(p); }
AES_TGT_VAES inline void StoreWide(uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }

// 32 blocks, four to a register, through the rounds side by side.
template <unsigned R, bool kDecrypt>
AES_TGT_VAES inline void Rounds32(const __m512i* k, __m512i* b) {
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) b[i] = _mm512_xor_si512(b[i], k[0]);
#pragma GCC unroll 14
    for (unsigned r = 1; r < R; ++r) {
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            b[i] = kDecrypt ? _mm512_aesdec_epi128(b[i], k[r]) : _mm512_aesenc_epi128(b[i], k[r]);
    }
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i)
        b[i] = kDecrypt ? _mm512_aesdeclast_epi128(b[i], k[R]) : _mm512_aesenclast_epi128(b[i], k[R]);
}

template <unsigned R, bool kDecrypt>
AES_TGT_VAES void EcbWide(const Schedule& s, const uint8_t* in, uint8_t* out, size_t blocks) {
    if (blocks >= 32) {
        const WideKeys<R> keys(kDecrypt ? s.dec : s.enc);
        for (; blocks >= 32; blocks -= 32, in += 512, out += 512) {
            __m512i b[8];
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) b[i] = LoadWide(in + 64 * i);
            Rounds32<R, kDecrypt>(keys.k, b);
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) StoreWide(out + 64 * i, b[i]);
        }
    }
    Ecb<R, kDecrypt>(s, in, out, blocks);
}

// The ciphertext is held in registers, so `in` may be `out`. The block before each block of a
// register comes from that register and the one before it: lanes 0-2 moved up one, lane 3 of the
// previous register (the chaining value, for the first) into lane 0.
template <unsigned R>
AES_TGT_VAES void CbcDecWide(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) {
    if (blocks >= 32) {
        const WideKeys<R> keys(s.dec);
        __m512i prev = _mm512_broadcast_i32x4(Load(iv));
        for (; blocks >= 32; blocks -= 32, in += 512, out += 512) {
            __m512i c[8], b[8];
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) b[i] = c[i] = LoadWide(in + 64 * i);
            Rounds32<R, true>(keys.k, b);
            b[0] = _mm512_xor_si512(b[0], _mm512_alignr_epi64(c[0], prev, 6));
#pragma GCC unroll 7
            for (int i = 1; i < 8; ++i) b[i] = _mm512_xor_si512(b[i], _mm512_alignr_epi64(c[i], c[i - 1], 6));
            prev = c[7];
#pragma GCC unroll 8
            for (int i = 0; i < 8; ++i) StoreWide(out + 64 * i, b[i]);
        }
        Store(iv, _mm512_extracti32x4_epi32(prev, 3));
    }
    CbcDec<R>(s, iv, in, out, blocks);
}

// The kernels for the schedule's round count.
template <template <unsigned> class F>
struct ByRounds {
    template <class... A>
    static void Run(const Schedule& s, A... a) {
        if (s.rounds == 10)
            F<10>::Run(s, a...);
        else if (s.rounds == 12)
            F<12>::Run(s, a...);
        else
            F<14>::Run(s, a...);
    }
};

template <unsigned R>
struct EcbEncF {
    static void Run(const Schedule& s, const uint8_t* in, uint8_t* out, size_t n) { Ecb<R, false>(s, in, out, n); }
};
template <unsigned R>
struct EcbDecF {
    static void Run(const Schedule& s, const uint8_t* in, uint8_t* out, size_t n) { Ecb<R, true>(s, in, out, n); }
};
template <unsigned R>
struct CbcEncF {
    static void Run(const Schedule& s, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t n) {
        CbcEnc<R>(s, iv, in, out, n);
    }
};
template <unsigned R>
struct CbcDecF {
    static void Run(const Schedule& s, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t n) {
        CbcDec<R>(s, iv, in, out, n);
    }
};
template <unsigned R>
struct EcbEncWideF {
    static void Run(const Schedule& s, const uint8_t* in, uint8_t* out, size_t n) { EcbWide<R, false>(s, in, out, n); }
};
template <unsigned R>
struct EcbDecWideF {
    static void Run(const Schedule& s, const uint8_t* in, uint8_t* out, size_t n) { EcbWide<R, true>(s, in, out, n); }
};
template <unsigned R>
struct CbcDecWideF {
    static void Run(const Schedule& s, uint8_t* iv, const uint8_t* in, uint8_t* out, size_t n) {
        CbcDecWide<R>(s, iv, in, out, n);
    }
};

void EcbEncAesni(const Schedule& s, const uint8_t* in, uint8_t* out, size_t n) {
    ByRounds<EcbEncF>::Run(s, in, out, n);
}
void EcbDecAesni(const Schedule& s, const uint8_t* in, uint8_t* out, size_t n) {
    ByRounds<EcbDecF>::Run(s, in, out, n);
}
void CbcEncAesni(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t n) {
    ByRounds<CbcEncF>::Run(s, iv, in, out, n);
}
void CbcDecAesni(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t n) {
    ByRounds<CbcDecF>::Run(s, iv, in, out, n);
}
void EcbEncVaes(const Schedule& s, const uint8_t* in, uint8_t* out, size_t n) {
    ByRounds<EcbEncWideF>::Run(s, in, out, n);
}
void EcbDecVaes(const Schedule& s, const uint8_t* in, uint8_t* out, size_t n) {
    ByRounds<EcbDecWideF>::Run(s, in, out, n);
}
void CbcDecVaes(const Schedule& s, uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t n) {
    ByRounds<CbcDecWideF>::Run(s, iv, in, out, n);
}

// The S-box on each byte of a word: AESENCLAST with a zero key on the word in every column (where
// ShiftRows moves nothing).
AES_TGT uint32_t SubWordAesni(uint32_t w) {
    const __m128i x = _mm_set1_epi32(static_cast<int>(w));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_aesenclast_si128(x, _mm_setzero_si128())));
}

bool ExpandAesni(const uint8_t* key, size_t len, Schedule& s) { return ExpandKey(SubWordAesni, key, len, s); }

bool HasSsse3() { return cpu_features::X86Features().ssse3; }
bool HasAesni() { return cpu_features::X86Features().aes; }
bool HasVaes512() {
    const cpu_features::X86& f = cpu_features::X86Features();
    return f.aes && f.vaes && f.avx512f;
}

const Impl kSsse3 = {"ssse3",           HasSsse3,          vperm_aes::Expand, vperm_aes::EcbEnc,
                     vperm_aes::EcbDec, vperm_aes::CbcEnc, vperm_aes::CbcDec};
const Impl kAesni = {"aesni", HasAesni, ExpandAesni, EcbEncAesni, EcbDecAesni, CbcEncAesni, CbcDecAesni};
const Impl kVaes512 = {"vaes-avx512", HasVaes512, ExpandAesni, EcbEncVaes, EcbDecVaes, CbcEncAesni, CbcDecVaes};

}  // namespace

// Slowest first: the last available one is the default.
const Impl* const kArchImpls[] = {&kSsse3, &kAesni, &kVaes512};
const size_t kArchImplCount = sizeof(kArchImpls) / sizeof(kArchImpls[0]);

}  // namespace aes_impl

#endif
