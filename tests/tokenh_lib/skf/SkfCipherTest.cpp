// The session-key, MAC and hash exports with their managers: which factory makes a session key,
// SM4 through the exports against OpenSSL on the host and on the Mass2 card, finals that are
// left a partial block, MAC and digest objects with their handles, and the object model's calls
// up into the SKF layer.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass2/Mass2Card.h"
#include "emu/mass2/Mass2CardNode.h"
#include "include/skf.h"
#include "linux/BaseObject.h"
#include "log_capture.h"
#include "tests/tokenh_lib/session/SymmTestSupport.h"
#include "tokenh_lib/hash/ObjectHash.h"
#include "tokenh_lib/mac/ObjectMac.h"
#include "tokenh_lib/mass2/ObjectKeySessionMass2.h"
#include "tokenh_lib/object/UpperLayerCalls.h"
#include "tokenh_lib/session/ObjectKeySession.h"
#include "tokenh_lib/skf/SkfUpperLayerCalls.h"
#include "util/ErrorCodes.h"

using namespace symmtest;

namespace {

// A fixed 16-byte SM4 key; the reference results are computed with the same bytes.
const Bytes kKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
const Bytes kIv = Pattern(16, 77);

// A Mass3 device (a software token: nothing to connect to, its digests and SM4 on the host).
const char kHostDevice[] = "PFX:/nonexistent/skf_cipher.pfx";

// Counts every registered object under the registry's lock. Tests compare the count before and
// after to show that a refused call leaves no object behind.
size_t RegisteredObjects() {
    CKeyCriticalSectionGuard guard(CBaseObject::m_cs);
    return CBaseObject::m_listObj.size();
}

// Copies sizeof(BLOCKCIPHERPARAM) bytes from the support struct, so the two types are taken to
// share one layout.
BLOCKCIPHERPARAM ExportParam(const Bytes& iv, ULONG padding) {
    Struct_BLOCKCIPHERPARAM p = Param(iv, padding);
    BLOCKCIPHERPARAM out;
    std::memcpy(&out, &p, sizeof(out));
    return out;
}

// One-shot through the exports, with the size query first.
ULONG ExportOneShot(HANDLE key, bool encrypt, const BLOCKCIPHERPARAM& p, const Bytes& in, Bytes& out) {
    // Init, then a size query with a null output buffer that sets n, then the real call into a
    // buffer of that size. The result is trimmed to the length the second call reports.
    ULONG rc = encrypt ? SKF_EncryptInit(key, p) : SKF_DecryptInit(key, p);
    if (rc != SAR_OK) return rc;
    ULONG n = 0;
    const ULONG inLength = static_cast<ULONG>(in.size());
    rc = encrypt ? SKF_Encrypt(key, in.data(), inLength, nullptr, &n)
                 : SKF_Decrypt(key, in.data(), inLength, nullptr, &n);
    if (rc != SAR_OK) return rc;
    out.assign(n, 0);
    rc = encrypt ? SKF_Encrypt(key, in.data(), inLength, out.data(), &n)
                 : SKF_Decrypt(key, in.data(), inLength, out.data(), &n);
    out.resize(n);
    return rc;
}

// Updates over pieces of 1 to 40 bytes, then the final, through the exports.
ULONG ExportPieces(HANDLE key, bool encrypt, const BLOCKCIPHERPARAM& p, const Bytes& in, Bytes& out, unsigned seed) {
    ULONG rc = encrypt ? SKF_EncryptInit(key, p) : SKF_DecryptInit(key, p);
    if (rc != SAR_OK) return rc;
    // A fixed seed makes the random split the same on every run. Each piece is 1 to 40 bytes, cut
    // short at the end of the input.
    std::mt19937 rng(seed);
    out.clear();
    // 32 bytes more than the whole input is room enough for any single update or final output.
    Bytes piece(in.size() + 32);
    for (size_t at = 0; at < in.size();) {
        const size_t n = std::min<size_t>(in.size() - at, 1 + rng() % 40);
        // The full buffer size is offered each time; the export writes the bytes produced into
        // size.
        ULONG size = static_cast<ULONG>(piece.size());
        rc = encrypt ? SKF_EncryptUpdate(key, in.data() + at, static_cast<ULONG>(n), piece.data(), &size)
                     : SKF_DecryptUpdate(key, in.data() + at, static_cast<ULONG>(n), piece.data(), &size);
        if (rc != SAR_OK) return rc;
        out.insert(out.end(), piece.begin(), piece.begin() + size);
        at += n;
    }
    ULONG size = static_cast<ULONG>(piece.size());
    rc = encrypt ? SKF_EncryptFinal(key, piece.data(), &size) : SKF_DecryptFinal(key, piece.data(), &size);
    if (rc == SAR_OK) out.insert(out.end(), piece.begin(), piece.begin() + size);
    return rc;
}

// OpenSSL's SM4-CBC over whole blocks: the last cipher block is the CBC-MAC.
Bytes CbcMac(const Bytes& key, const Bytes& iv, const Bytes& data) {
    // With padding off and whole-block data, the last 16 ciphertext bytes are the MAC.
    const Bytes all = Sm4Reference(0x02, key, iv, data, true, false);
    return Bytes(all.end() - 16, all.end());
}

Bytes OpenSslDigest(const EVP_MD* md, const Bytes& data) {
    // The buffer has the largest digest size and is cut to the n that EVP_Digest writes.
    Bytes h(EVP_MAX_MD_SIZE);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), h.data(), &n, md, nullptr);
    h.resize(n);
    return h;
}

// Where a session key is made: the host factory (a handle that names nothing), a host device, or
// the Mass2 card.
class SkfSessionKeys : public ::testing::Test {
protected:
    static constexpr const char* kMass2 = "/dev/telvar6";
    void SetUp() override {
        // An emulated Mass2 node is registered at the path before connecting, so the connect finds
        // the card.
        seam->AddNode(kMass2, emu::InquiryMass2(), node.Handler());
        ASSERT_EQ(0u, SKF_ConnectDev(kHostDevice, &host));
        ASSERT_EQ(0u, SKF_ConnectDev(kMass2, &mass2));
        // Connecting already talks to the card, so its received log is cleared and each test sees
        // only its own traffic.
        card.received.clear();
    }
    void TearDown() override {
        if (host) SKF_DisConnectDev(host);
        if (mass2) SKF_DisConnectDev(mass2);
    }

    struct Source {
        const char* name;
        DEVHANDLE device;
    };
    // A null device has no object behind it, which sends SetSymmKey to the host factory.
    std::vector<Source> Sources() const { return {{"no object", nullptr}, {"host device", host}, {"Mass2", mass2}}; }

    emu::ScopedEmuSeam seam;
    mass2emu::Mass2Card card;
    mass2emu::Mass2CardNode node{card};
    DEVHANDLE host = nullptr;
    DEVHANDLE mass2 = nullptr;
};

TEST_F(SkfSessionKeys, HandleChoosesTheFactoryAndCloseHandleReleasesTheKey) {
    HANDLE onHost = nullptr, onDevice = nullptr, onCard = nullptr;
    ASSERT_EQ(0u, SKF_SetSymmKey(nullptr, kKey.data(), SGD_SM4_ECB, &onHost));
    ASSERT_EQ(0u, SKF_SetSymmKey(host, kKey.data(), SGD_SM4_CBC, &onDevice));
    ASSERT_EQ(0u, SKF_SetSymmKey(mass2, kKey.data(), SGD_SM4_CBC, &onCard));
    // A handle value that names no object is a host key too.
    HANDLE nowhere = nullptr;
    // An unregistered handle value is treated like null and also gets a host key.
    ASSERT_EQ(0u, SKF_SetSymmKey(reinterpret_cast<HANDLE>(0x7ffffff3), kKey.data(), SGD_SM4_OFB, &nowhere));
    for (HANDLE h : {onHost, onDevice, nowhere}) {
        // Host keys are ObjectKeySessionBase1 objects but not the Mass2 kind; only the card key is
        // an ObjectKeySessionMass2_.
        CBaseObject* obj = CBaseObject::FindInstanceByHandle(reinterpret_cast<uintptr_t>(h));
        ASSERT_NE(nullptr, dynamic_cast<ObjectKeySessionBase1*>(obj));
        EXPECT_EQ(nullptr, dynamic_cast<ObjectKeySessionMass2*>(obj));
    }
    EXPECT_NE(nullptr, dynamic_cast<ObjectKeySessionMass2_*>(
                           CBaseObject::FindInstanceByHandle(reinterpret_cast<uintptr_t>(onCard))));
    // Only the key set on the Mass2 device creates a key on the card.
    EXPECT_EQ(1u, card.sessionKeys.size());

    for (HANDLE h : {onHost, onDevice, onCard, nowhere}) {
        EXPECT_EQ(0u, SKF_CloseHandle(h));
        EXPECT_EQ(nullptr, CBaseObject::FindInstanceByHandle(reinterpret_cast<uintptr_t>(h)));
    }
    // Closing the card key's handle removes the key from the card as well.
    EXPECT_TRUE(card.sessionKeys.empty());
}

TEST_F(SkfSessionKeys, RefusalsOfSetSymmKey) {
    HANDLE hash = nullptr;
    ASSERT_EQ(0u, SKF_DigestInit(host, SGD_SM3, nullptr, nullptr, 0, &hash));
    const size_t before = RegisteredObjects();
    // Every refusal must leave out at its starting value 0x5, checked below.
    HANDLE out = reinterpret_cast<HANDLE>(0x5);
    // An object that is not a device.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_SetSymmKey(hash, kKey.data(), SGD_SM4_ECB, &out));
    // Ciphers the factory does not make: SM1 and SSF33 exist only on keys; SSF33 is not on Mass2.
    EXPECT_EQ(SAR_MEMORYERR, SKF_SetSymmKey(nullptr, kKey.data(), SGD_SM1_ECB, &out));
    // Refusals where the factory makes no object come back as SAR_MEMORYERR, not as a parameter
    // error.
    EXPECT_EQ(SAR_MEMORYERR, SKF_SetSymmKey(mass2, kKey.data(), SGD_SSF33_ECB, &out));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_SetSymmKey(nullptr, nullptr, SGD_SM4_ECB, &out));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_SetSymmKey(nullptr, kKey.data(), SGD_SM4_ECB, nullptr));
    EXPECT_EQ(reinterpret_cast<HANDLE>(0x5), out);
    // No refusal leaves an object registered or a key on the card.
    EXPECT_EQ(before, RegisteredObjects());
    EXPECT_TRUE(card.sessionKeys.empty());
    SKF_CloseHandle(hash);
}

TEST_F(SkfSessionKeys, Sm4EcbAndCbcMatchOpenSsl) {
    const struct {
        ULONG alg;
        ULONG padding;
        size_t length;
    } cases[] = {
        {SGD_SM4_ECB, 0, 64}, {SGD_SM4_ECB, 1, 37}, {SGD_SM4_CBC, 0, 96}, {SGD_SM4_CBC, 1, 45}, {SGD_SM4_CBC, 1, 32}};
    for (const Source& s : Sources()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << s.name << " alg " << std::hex << c.alg << std::dec << " pad "
                                            << c.padding << " len " << c.length);
            HANDLE key = nullptr;
            ASSERT_EQ(0u, SKF_SetSymmKey(s.device, kKey.data(), c.alg, &key));
            // The seed mixes length and algorithm, so each case gets different plaintext.
            const Bytes plain = Pattern(c.length, static_cast<unsigned>(c.length + c.alg));
            const BLOCKCIPHERPARAM p = ExportParam(kIv, c.padding);
            const Bytes expect = Sm4Reference(c.alg & 0xFF, kKey, kIv, plain, true, c.padding != 0);
            Bytes cipher, back, pieces;
            ASSERT_EQ(0u, ExportOneShot(key, true, p, plain, cipher));
            EXPECT_EQ(expect, cipher);
            ASSERT_EQ(0u, ExportOneShot(key, false, p, cipher, back));
            EXPECT_EQ(plain, back);
            // Seeds 3 and 4 give encryption and decryption different piece splits, so block
            // buffering is exercised across two cut patterns.
            ASSERT_EQ(0u, ExportPieces(key, true, p, plain, pieces, 3));
            EXPECT_EQ(expect, pieces);
            ASSERT_EQ(0u, ExportPieces(key, false, p, cipher, pieces, 4));
            EXPECT_EQ(plain, pieces);
            EXPECT_EQ(0u, SKF_CloseHandle(key));
        }
    }
}

// Without padding, bytes left over at the final are an error, never a shorter result.
TEST_F(SkfSessionKeys, FinalWithAPartialBlockIsAnError) {
    const Bytes data = Pattern(20, 9);
    for (const Source& s : Sources()) {
        for (ULONG alg : {SGD_SM4_ECB, SGD_SM4_CBC}) {
            SCOPED_TRACE(testing::Message() << s.name << " alg " << std::hex << alg);
            HANDLE key = nullptr;
            ASSERT_EQ(0u, SKF_SetSymmKey(s.device, kKey.data(), alg, &key));
            const BLOCKCIPHERPARAM p = ExportParam(kIv, 0);
            Bytes out(64);
            ULONG n = static_cast<ULONG>(out.size());
            ASSERT_EQ(0u, SKF_EncryptInit(key, p));
            // 20 bytes make one whole block of 16 output bytes, and 4 bytes stay buffered for the
            // final.
            ASSERT_EQ(0u, SKF_EncryptUpdate(key, data.data(), 20, out.data(), &n));
            EXPECT_EQ(16u, n);
            n = static_cast<ULONG>(out.size());
            // Without padding, the 4 left-over bytes make the final fail with SAR_INDATALENERR.
            EXPECT_EQ(SAR_INDATALENERR, SKF_EncryptFinal(key, out.data(), &n));

            n = static_cast<ULONG>(out.size());
            ASSERT_EQ(0u, SKF_DecryptInit(key, p));
            ASSERT_EQ(0u, SKF_DecryptUpdate(key, data.data(), 20, out.data(), &n));
            n = static_cast<ULONG>(out.size());
            EXPECT_EQ(SAR_INDATALENERR, SKF_DecryptFinal(key, out.data(), &n));
            // One-shot: data that is not whole blocks.
            n = static_cast<ULONG>(out.size());
            ASSERT_EQ(0u, SKF_EncryptInit(key, p));
            // Only a nonzero code is required here, not a particular one.
            EXPECT_NE(0u, SKF_Encrypt(key, data.data(), 20, out.data(), &n));
            SKF_CloseHandle(key);
        }
    }
}

TEST_F(SkfSessionKeys, MacMatchesOpenSslCbcInOneCallAndInPieces) {
    const Bytes data = Pattern(80, 21);
    const Bytes expect = CbcMac(kKey, kIv, data);
    for (const Source& s : Sources()) {
        SCOPED_TRACE(s.name);
        HANDLE key = nullptr, mac = nullptr;
        ASSERT_EQ(0u, SKF_SetSymmKey(s.device, kKey.data(), SGD_SM4_MAC, &key));
        const BLOCKCIPHERPARAM p = ExportParam(kIv, 0);
        ASSERT_EQ(0u, SKF_MacInit(key, &p, &mac));
        Bytes out(16);
        ULONG n = 0;
        // A null output asks for the size, and the MAC is 16 bytes.
        ASSERT_EQ(0u, SKF_Mac(mac, data.data(), 80, nullptr, &n));
        EXPECT_EQ(16u, n);
        ASSERT_EQ(0u, SKF_Mac(mac, data.data(), 80, out.data(), &n));
        EXPECT_EQ(expect, out);
        EXPECT_EQ(0u, SKF_CloseHandle(mac));

        // The MAC holds its key: it still works after the key's handle is closed.
        ASSERT_EQ(0u, SKF_MacInit(key, &p, &mac));
        // The key's handle is closed before any update, so the MAC must work from the key it holds
        // itself.
        EXPECT_EQ(0u, SKF_CloseHandle(key));
        ASSERT_EQ(0u, SKF_MacUpdate(mac, data.data(), 23));
        // 23 + 57 covers all 80 bytes, so the piecewise MAC must equal the one-shot one.
        ASSERT_EQ(0u, SKF_MacUpdate(mac, data.data() + 23, 57));
        n = 16;
        ASSERT_EQ(0u, SKF_MacFinal(mac, out.data(), &n));
        EXPECT_EQ(expect, out);
        EXPECT_EQ(0u, SKF_CloseHandle(mac));
    }
}

TEST_F(SkfSessionKeys, MacAndHashObjectsThatFailToStartAreGone) {
    HANDLE cfb = nullptr;
    ASSERT_EQ(0u, SKF_SetSymmKey(nullptr, kKey.data(), SGD_SM4_CFB, &cfb));
    const size_t before = RegisteredObjects();
    const BLOCKCIPHERPARAM p = ExportParam(kIv, 0);
    HANDLE out = reinterpret_cast<HANDLE>(0x9);
    // A failed start registers nothing and leaves out at 0x9.
    EXPECT_EQ(SAR_KEYUSAGEERR, SKF_MacInit(cfb, &p, &out));                              // a CFB key gives no CBC-MAC
    // 8 is not an accepted hash algorithm value.
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_DigestInit(host, 8, nullptr, nullptr, 0, &out));  // no such hash
    EXPECT_EQ(before, RegisteredObjects());
    EXPECT_EQ(reinterpret_cast<HANDLE>(0x9), out);
    SKF_CloseHandle(cfb);
}

TEST_F(SkfSessionKeys, EachManagerAcceptsOnlyItsOwnObjects) {
    HANDLE key = nullptr, hash = nullptr, mac = nullptr;
    ASSERT_EQ(0u, SKF_SetSymmKey(nullptr, kKey.data(), SGD_SM4_MAC, &key));
    ASSERT_EQ(0u, SKF_DigestInit(host, SGD_SM3, nullptr, nullptr, 0, &hash));
    const BLOCKCIPHERPARAM p = ExportParam(kIv, 0);
    ASSERT_EQ(0u, SKF_MacInit(key, &p, &mac));
    const HANDLE unknown = reinterpret_cast<HANDLE>(0x7ffffff1);
    BYTE buf[64] = {};
    ULONG n = sizeof(buf);
    // MacInit answers 0x0A000005 for what is not a session key; the others 0x0A000006.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_MacInit(hash, &p, &mac));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_MacInit(unknown, &p, &mac));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_Digest(key, buf, 16, buf, &n));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_DigestUpdate(mac, buf, 16));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_DigestFinal(unknown, buf, &n));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_DigestInit(key, SGD_SM3, nullptr, nullptr, 0, &hash));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_DigestInit(unknown, SGD_SM3, nullptr, nullptr, 0, &hash));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_Mac(key, buf, 16, buf, &n));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_MacUpdate(hash, buf, 16));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_MacFinal(unknown, buf, &n));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_EncryptInit(hash, p));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_Encrypt(mac, buf, 16, buf, &n));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_DecryptFinal(unknown, buf, &n));
    // A device handle is a live object of the wrong kind, so it gets the parameter error rather
    // than the handle error.
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_DecryptUpdate(host, buf, 16, buf, &n));
    for (HANDLE h : {key, hash, mac}) SKF_CloseHandle(h);
}

TEST_F(SkfSessionKeys, DigestsMatchOpenSslOnTheHostAndOnTheCard) {
    const Bytes data = Pattern(1000, 5);
    const struct {
        ULONG alg;
        const EVP_MD* md;
    } algs[] = {{SGD_SM3, EVP_sm3()}, {SGD_SHA1, EVP_sha1()}, {SGD_SHA256, EVP_sha256()}};
    // Both the host device and the Mass2 card must match OpenSSL for SM3, SHA-1 and SHA-256.
    for (DEVHANDLE device : {host, mass2}) {
        for (const auto& a : algs) {
            SCOPED_TRACE(testing::Message() << (device == host ? "host" : "Mass2") << " alg " << a.alg);
            const Bytes expect = OpenSslDigest(a.md, data);
            HANDLE hash = nullptr;
            ASSERT_EQ(0u, SKF_DigestInit(device, a.alg, nullptr, nullptr, 0, &hash));
            Bytes out(64);
            ULONG n = 0;
            ASSERT_EQ(0u, SKF_Digest(hash, data.data(), 1000, nullptr, &n));
            ASSERT_EQ(expect.size(), n);
            ASSERT_EQ(0u, SKF_Digest(hash, data.data(), 1000, out.data(), &n));
            EXPECT_EQ(expect, Bytes(out.begin(), out.begin() + n));
            EXPECT_EQ(0u, SKF_CloseHandle(hash));

            ASSERT_EQ(0u, SKF_DigestInit(device, a.alg, nullptr, nullptr, 0, &hash));
            // 333 + 667 covers all 1000 bytes in two uneven updates.
            ASSERT_EQ(0u, SKF_DigestUpdate(hash, data.data(), 333));
            ASSERT_EQ(0u, SKF_DigestUpdate(hash, data.data() + 333, 667));
            n = 1;
            // With n at 1 the final fails with SAR_BUFFER_TOO_SMALL, stores the needed size in n,
            // and still lets the retry below finish the same digest.
            EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_DigestFinal(hash, out.data(), &n));
            EXPECT_EQ(expect.size(), n);
            ASSERT_EQ(0u, SKF_DigestFinal(hash, out.data(), &n));
            EXPECT_EQ(expect, Bytes(out.begin(), out.begin() + n));
            EXPECT_EQ(0u, SKF_CloseHandle(hash));
        }
    }
}

// The object model's calls up go through the exports once the SKF layer is there: their log
// lines show.
TEST_F(SkfSessionKeys, ObjectModelCallsUpThroughTheExports) {
    // Other tests of this program put calls of their own in and take them out again.
    skf::InstallUpperLayerCalls();
    // Log counts below show which calls reached an export: each successful call adds one line,
    // refused ones none.
    testlog::LogCapture log;
    BYTE out[16];
    ASSERT_EQ(0u,
              UpperLayer().SymmECB(reinterpret_cast<uintptr_t>(host), 0x400, true, kKey.data(), 16, kKey.data(), out));
    // The same bytes serve as key and plaintext, so the result is kKey encrypted under itself as a
    // single block.
    EXPECT_EQ(Sm4Block(kKey, kKey), Bytes(out, out + 16));
    EXPECT_EQ(1u, log.Count("SKF_SymmECB hDev = "));
    uintptr_t key = 0;
    ASSERT_EQ(0u, UpperLayer().SetSymmKey(reinterpret_cast<uintptr_t>(mass2), kKey.data(), 16, SGD_SM4_ECB, &key));
    EXPECT_EQ(1u, log.Count("SKF_SetSymmKey, hDev = "));
    // The call made through the object model on the Mass2 device creates a real key on the card.
    EXPECT_EQ(1u, card.sessionKeys.size());
    // Fewer than the 16 key bytes the export reads are refused before it.
    uintptr_t other = 0;
    // Key lengths of 15 and 8 are refused before any export runs, so the log counts stay at 1.
    EXPECT_EQ(SAR_INVALIDPARAMERR, UpperLayer().SetSymmKey(0, kKey.data(), 15, SGD_SM4_ECB, &other));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              UpperLayer().SymmECB(reinterpret_cast<uintptr_t>(host), 0x400, true, kKey.data(), 8, kKey.data(), out));
    EXPECT_EQ(1u, log.Count("SKF_SetSymmKey, hDev = "));
    EXPECT_EQ(1u, log.Count("SKF_SymmECB hDev = "));
    // A handle the object model made for itself ends through SKF_CloseHandle.
    EXPECT_EQ(0u, UpperLayer().CloseHandle(key));
    EXPECT_EQ(1u, log.Count("SKF_CloseHandle, hHandle = "));
    // After the object model's CloseHandle, the handle no longer names a session key.
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_EncryptInit(reinterpret_cast<HANDLE>(key), BLOCKCIPHERPARAM{}));
}

}  // namespace
