/*
 * Chooses an AES code path at start-up and wraps it in a key object. The portable path is the
 * fallback. g_paths is given the portable path, the architecture's list kArchImpls and
 * PassesSelfTest, which compares a candidate against the portable code. Key::Set expands a key
 * with whichever path is active at that moment and keeps a pointer to it, so every later block
 * call on that key goes through the same path.
 */
#include "algrithm/aes.h"

#include <cstring>

#include "util/SecureMemory.h"

namespace aes_impl {
namespace {

bool Always() { return true; }

const Impl kPortable = {"portable",     Always,         ExpandPortable, EcbEncPortable,
                        EcbDecPortable, CbcEncPortable, CbcDecPortable};

// A path joins only when the processor offers its instructions and it agrees with the portable
// code on FIPS 197's example and, for every key length, on runs of blocks long enough for every
// kernel width (32, 8 and 1 blocks at a time), in place and apart.
bool PassesSelfTest(const Impl& impl) {
    static const uint8_t kKey[32] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0a,
                                     0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                     0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};
    static const uint8_t kPlain[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                       0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    static const uint8_t kCipher128[16] = {0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                           0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
    constexpr size_t kBlocks = 71;
    uint8_t in[16 * kBlocks], want[16 * kBlocks], got[16 * kBlocks];
    // A fixed filler pattern for the blocks behind the first one, whose bytes are then replaced by
    // the standard's plaintext.
    for (size_t i = 0; i < sizeof(in); ++i) in[i] = static_cast<uint8_t>(i * 31 + 7);
    std::memcpy(in, kPlain, 16);
    Schedule ref, s;
    bool ok = true;
    for (size_t len : {16, 24, 32}) {
        if (!ExpandPortable(kKey, len, ref) || !impl.expand(kKey, len, s)) return false;
        EcbEncPortable(ref, in, want, kBlocks);
        impl.ecbEnc(s, in, got, kBlocks);
        ok = ok && std::memcmp(got, want, sizeof(got)) == 0;
        if (len == 16) ok = ok && std::memcmp(got, kCipher128, 16) == 0;
        // Passing `got` as both input and output exercises the in-place case.
        impl.ecbDec(s, got, got, kBlocks);
        ok = ok && std::memcmp(got, in, sizeof(got)) == 0;
        // Both chains start from the same IV (first byte 9, the rest zero). After encryption the
        // updated IVs must match, as well as the ciphertext.
        uint8_t iv1[16] = {9}, iv2[16] = {9};
        CbcEncPortable(ref, iv1, in, want, kBlocks);
        impl.cbcEnc(s, iv2, in, got, kBlocks);
        ok = ok && std::memcmp(got, want, sizeof(got)) == 0 && std::memcmp(iv1, iv2, 16) == 0;
        // `in` is decrypted as if it were ciphertext, continuing from the IVs the encryption left
        // behind; the path under test works on a copy, in place.
        CbcDecPortable(ref, iv1, in, want, kBlocks);
        std::memcpy(got, in, sizeof(got));
        impl.cbcDec(s, iv2, got, got, kBlocks);
        ok = ok && std::memcmp(got, want, sizeof(got)) == 0 && std::memcmp(iv1, iv2, 16) == 0;
    }
    SecureWipe(&ref, sizeof(ref));
    SecureWipe(&s, sizeof(s));
    return ok;
}

IMPL_PATHS_CONSTINIT ImplPaths<Impl> g_paths(kPortable, kArchImpls, kArchImplCount, PassesSelfTest);

}  // namespace

ImplPaths<Impl>& Paths() { return g_paths; }

}  // namespace aes_impl

namespace aes {

Key::~Key() { Clear(); }

void Key::Clear() {
    SecureWipe(&m_schedule, sizeof(m_schedule));
    m_impl = nullptr;
}

bool Key::Set(const uint8_t* key, size_t len) {
    // Clearing first means a failed Set leaves no earlier key usable. The second Clear wipes
    // whatever a failed expansion left in the schedule.
    Clear();
    const aes_impl::Impl& impl = aes_impl::Paths().Active();
    if (!key || !impl.expand(key, len, m_schedule)) {
        Clear();
        return false;
    }
    // The block calls use this stored path rather than Active(), so the schedule is only ever used
    // by the path that built it.
    m_impl = &impl;
    return true;
}

void Key::EncryptEcb(const uint8_t* in, uint8_t* out, size_t blocks) const {
    // Without a key, or with zero blocks, the call does nothing and `out` is left as it was.
    if (m_impl && blocks) m_impl->ecbEnc(m_schedule, in, out, blocks);
}

void Key::DecryptEcb(const uint8_t* in, uint8_t* out, size_t blocks) const {
    if (m_impl && blocks) m_impl->ecbDec(m_schedule, in, out, blocks);
}

void Key::EncryptCbc(uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) const {
    if (m_impl && blocks) m_impl->cbcEnc(m_schedule, iv, in, out, blocks);
}

void Key::DecryptCbc(uint8_t iv[16], const uint8_t* in, uint8_t* out, size_t blocks) const {
    if (m_impl && blocks) m_impl->cbcDec(m_schedule, iv, in, out, blocks);
}

}  // namespace aes
