/*
 * Test helpers that wrap a symmetric algorithm in an object shaped like the session key, so every
 * cipher mode can be driven through one interface and every pointer-based call is checked against
 * the size-query protocol. MakeKey builds the algorithm object (AES on LibTomCrypt here, or DES),
 * gives it the key bytes and moves it into a SessionKeyForTests, which inherits all four mode
 * classes. ModeRunner picks the mode's Init, one-shot, Update or Final call from a Mode value.
 * OneShot and MultiPart call Init first, then send every call that produces output through Drive,
 * which appends the bytes to one output vector. AesKeyForTests can count block operations into a
 * caller-owned int and can fail its next block with a chosen code.
 */
#pragma once
#include <tomcrypt.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "algrithm/CipherCBC.h"
#include "algrithm/CipherCFB.h"
#include "algrithm/CipherECB.h"
#include "algrithm/CipherOFB.h"
#include "test_hex.h"
#include "tokenh_lib/session/ObjectKeySymmBase.h"
#include "tokenh_lib/session/ObjectKeySymmDes.h"
#include "util/ErrorCodes.h"

namespace cipher_test {

inline std::vector<BYTE> Hex(const std::string& h) { return testhex::FromHex(h); }

inline std::string ToHex(const std::vector<BYTE>& v) { return testhex::ToHex(v); }

// AES (LibTomCrypt) as an algorithm object, for the tests; counts its block operations.
class AesKeyForTests : public ObjectKeySymmBase {
public:
    // blockOps is held as a raw pointer, so the counter must outlive the key; null turns counting
    // off.
    explicit AesKeyForTests(size_t keySize, int* blockOps = nullptr) : m_keySize(keySize), m_blockOps(blockOps) {}
    // Wipes the expanded key schedule when the object is destroyed.
    ~AesKeyForTests() override { std::memset(&m_sk, 0, sizeof(m_sk)); }
    ULONG GetBlockLen() const override { return 16; }
    ULONG GetKeySize() const override { return static_cast<ULONG>(m_keySize); }
    // Runs the base setup first and returns its code unchanged; only then builds the AES schedule
    // from Key(), taking m_keySize bytes; 0 rounds lets LibTomCrypt use the default count for that
    // key size.
    ULONG KeySetup() override {
        ULONG rc = ObjectKeySymmBase::KeySetup();
        if (rc != SAR_OK) return rc;
        // m_ready records success, so Apply refuses every block until a setup has succeeded.
        m_ready = aes_setup(Key().data(), static_cast<int>(m_keySize), 0, &m_sk) == CRYPT_OK;
        return m_ready ? SAR_OK : SAR_FAIL;
    }
    ULONG EncryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) override { return Apply(in, out, true); }
    ULONG DecryptECB(const std::vector<BYTE>& in, std::vector<BYTE>& out) override { return Apply(in, out, false); }

    // The next block operation fails with this code (0: none).
    ULONG failNext = 0;

private:
    // Processes only the first 16 bytes of in and appends the result to out, so longer input is
    // cut to one block and callers must clear out themselves. A pending failNext is returned and
    // cleared before any other check, so it fires exactly once, even on a key that is not set up,
    // and is not counted.
    ULONG Apply(const std::vector<BYTE>& in, std::vector<BYTE>& out, bool enc) {
        if (failNext) {
            ULONG rc = failNext;
            failNext = 0;
            return rc;
        }
        // A short input or a failed setup gives SAR_FAIL without touching the counter.
        if (!m_ready || in.size() < 16) return SAR_FAIL;
        if (m_blockOps) ++*m_blockOps;
        BYTE blk[16];
        if (enc)
            aes_ecb_encrypt(in.data(), blk, &m_sk);
        else
            aes_ecb_decrypt(in.data(), blk, &m_sk);
        out.insert(out.end(), blk, blk + 16);
        return SAR_OK;
    }
    size_t m_keySize;
    int* m_blockOps;
    bool m_ready = false;
    symmetric_key m_sk{};
};

// Stands in for the session key's own object base, which comes first among its bases.
struct ObjectBaseForTests {
    virtual ~ObjectBaseForTests() = default;
    int handle = 0;
};

// Shaped like the host-side session key: its object base, then the four modes in this order.
class SessionKeyForTests : public ObjectBaseForTests,
                           public CCipherCBC,
                           public CCipherECB,
                           public CCipherCFB,
                           public CCipherOFB {
public:
    // The algorithm object is moved in; the caller keeps no handle to it.
    explicit SessionKeyForTests(std::unique_ptr<ObjectKeySymmBase> alg) { SetKeySymm(std::move(alg)); }
};

enum class Alg { AES, DES };

// For AES, key.size() also sets the AES key size (16, 24 or 32 bytes); the DES branch ignores
// blockOps. SetKey is called before the object is wrapped, and this helper never calls KeySetup
// itself.
inline std::unique_ptr<SessionKeyForTests> MakeKey(Alg alg, const std::vector<BYTE>& key, int* blockOps = nullptr) {
    std::unique_ptr<ObjectKeySymmBase> a;
    if (alg == Alg::AES)
        a.reset(new AesKeyForTests(key.size(), blockOps));
    else
        a.reset(new ObjectKeySymmDes());
    a->SetKey(key.data(), static_cast<ULONG>(key.size()));
    return std::unique_ptr<SessionKeyForTests>(new SessionKeyForTests(std::move(a)));
}

// An unchecked downcast, valid only for keys built with Alg::AES.
inline AesKeyForTests* AesOf(SessionKeyForTests& k) { return static_cast<AesKeyForTests*>(k.GetKeySymm()); }

using Call = std::function<ULONG(BYTE* out, ULONG* outLen)>;

// Runs one pointer-based operation the way a careful caller does: a size query, a call one byte
// short (which must report the needed size and change nothing), then the real call. The bytes
// written are appended to `out`.
inline ULONG Drive(const Call& f, std::vector<BYTE>& out) {
    // A sentinel that the size query must overwrite; the EXPECT_NE below checks this.
    ULONG need = 0xDEADBEEF;
    ULONG rc = f(nullptr, &need);
    if (rc != SAR_OK) return rc;
    EXPECT_NE(need, 0xDEADBEEFu);
    // With need 0, the short call is skipped because need - 1 would wrap around to the largest
    // ULONG.
    if (need > 0) {
        std::vector<BYTE> small(need);
        ULONG shortLen = need - 1;
        EXPECT_EQ(f(small.data(), &shortLen), static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
        EXPECT_EQ(shortLen, need);
    }
    // One spare byte past need, filled with 0xA5, while len still offers exactly need.
    std::vector<BYTE> buf(need + 1, 0xA5);
    ULONG len = need;
    rc = f(buf.data(), &len);
    if (rc != SAR_OK) return rc;
    // The size from the query is an upper bound; only the len bytes the real call reports are
    // kept.
    EXPECT_LE(len, need);
    out.insert(out.end(), buf.begin(), buf.begin() + len);
    return SAR_OK;
}

enum class Mode { ECB, CBC, CFB, OFB };

// One mode of a session key behind one interface, so that tables of cases run through every mode.
struct ModeRunner {
    SessionKeyForTests& k;
    Mode mode;
    ULONG feedBits = 0;  // CFB and OFB

    // An empty iv is passed as a null pointer with length 0. pad goes to ECB and CBC as a ULONG
    // but is narrowed to BYTE for CFB and OFB.
    ULONG Init(bool enc, const std::vector<BYTE>& iv, ULONG pad) {
        const BYTE* p = iv.empty() ? nullptr : iv.data();
        INT32 n = static_cast<INT32>(iv.size());
        switch (mode) {
        case Mode::ECB: return enc ? k.ECB_EncryptInit(pad) : k.ECB_DecryptInit(pad);
        case Mode::CBC: return enc ? k.CBC_EncryptInit(p, n, pad) : k.CBC_DecryptInit(p, n, pad);
        case Mode::CFB:
            return enc ? k.CFB_EncryptInit(p, n, feedBits, static_cast<BYTE>(pad))
                       : k.CFB_DecryptInit(p, n, feedBits, static_cast<BYTE>(pad));
        case Mode::OFB:
            return enc ? k.OFB_EncryptInit(p, n, feedBits, static_cast<BYTE>(pad))
                       : k.OFB_DecryptInit(p, n, feedBits, static_cast<BYTE>(pad));
        }
        // Reached only for a value outside the four enumerators.
        return SAR_FAIL;
    }
    ULONG Once(bool enc, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
        switch (mode) {
        case Mode::ECB: return enc ? k.ECB_Encrypt(in, inLen, out, outLen) : k.ECB_Decrypt(in, inLen, out, outLen);
        case Mode::CBC: return enc ? k.CBC_Encrypt(in, inLen, out, outLen) : k.CBC_Decrypt(in, inLen, out, outLen);
        case Mode::CFB: return enc ? k.CFB_Encrypt(in, inLen, out, outLen) : k.CFB_Decrypt(in, inLen, out, outLen);
        case Mode::OFB: return enc ? k.OFB_Encrypt(in, inLen, out, outLen) : k.OFB_Decrypt(in, inLen, out, outLen);
        }
        return SAR_FAIL;
    }
    ULONG Update(bool enc, const BYTE* in, ULONG inLen, BYTE* out, ULONG* outLen) {
        switch (mode) {
        case Mode::ECB:
            return enc ? k.ECB_EncryptUpdate(in, inLen, out, outLen) : k.ECB_DecryptUpdate(in, inLen, out, outLen);
        case Mode::CBC:
            return enc ? k.CBC_EncryptUpdate(in, inLen, out, outLen) : k.CBC_DecryptUpdate(in, inLen, out, outLen);
        case Mode::CFB:
            return enc ? k.CFB_EncryptUpdate(in, inLen, out, outLen) : k.CFB_DecryptUpdate(in, inLen, out, outLen);
        case Mode::OFB:
            return enc ? k.OFB_EncryptUpdate(in, inLen, out, outLen) : k.OFB_DecryptUpdate(in, inLen, out, outLen);
        }
        return SAR_FAIL;
    }
    ULONG Final(bool enc, BYTE* out, ULONG* outLen) {
        switch (mode) {
        case Mode::ECB: return enc ? k.ECB_EncryptFinal(out, outLen) : k.ECB_DecryptFinal(out, outLen);
        case Mode::CBC: return enc ? k.CBC_EncryptFinal(out, outLen) : k.CBC_DecryptFinal(out, outLen);
        case Mode::CFB: return enc ? k.CFB_EncryptFinal(out, outLen) : k.CFB_DecryptFinal(out, outLen);
        case Mode::OFB: return enc ? k.OFB_EncryptFinal(out, outLen) : k.OFB_DecryptFinal(out, outLen);
        }
        return SAR_FAIL;
    }

    // Init, then the whole input in one call, through Drive.
    ULONG OneShot(bool enc, const std::vector<BYTE>& iv, ULONG pad, const std::vector<BYTE>& in,
                  std::vector<BYTE>& out) {
        ULONG rc = Init(enc, iv, pad);
        if (rc != SAR_OK) return rc;
        return Drive([&](BYTE* o, ULONG* l) { return Once(enc, in.data(), static_cast<ULONG>(in.size()), o, l); }, out);
    }

    // Init, Update over the pieces given by `splits` (the rest in a last piece), Final.
    ULONG MultiPart(bool enc, const std::vector<BYTE>& iv, ULONG pad, const std::vector<BYTE>& in,
                    const std::vector<size_t>& splits, std::vector<BYTE>& out) {
        ULONG rc = Init(enc, iv, pad);
        if (rc != SAR_OK) return rc;
        size_t off = 0;
        std::vector<size_t> pieces(splits);
        // The appended in.size() is clamped below to whatever remains. For example, 64 bytes with
        // splits {5, 11} give pieces 5, 11 and 48; splits that add up past the input are cut short
        // the same way.
        pieces.push_back(in.size());  // whatever is left
        for (size_t p : pieces) {
            p = std::min(p, in.size() - off);
            // Zero-length pieces, such as the 0 in {3, 0, 30}, are skipped, so Update never sees
            // empty input.
            if (p == 0) continue;
            const BYTE* src = in.data() + off;
            // src and p are captured by reference; Drive calls the lambda up to three times for
            // the same piece, and only its last call may advance the mode's state.
            rc = Drive([&](BYTE* o, ULONG* l) { return Update(enc, src, static_cast<ULONG>(p), o, l); }, out);
            if (rc != SAR_OK) return rc;
            off += p;
        }
        // Final also goes through Drive, so any tail it flushes is checked and appended like every
        // other piece.
        return Drive([&](BYTE* o, ULONG* l) { return Final(enc, o, l); }, out);
    }
};

}  // namespace cipher_test
