// The container, RSA and ECC exports on a container of an emulated Mass1 key: the certificate
// export waits for the container lock as the import does, SKF_RSADecrypt hands out only what a
// valid type-2 block carries, the caller's key, cipher and envelope records are checked before the
// container sees them, handles of the wrong kind are refused, session keys wrapped by OpenSSL
// encrypt as OpenSSL's SM4, and two containers agree on an SM2 key.
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "algrithm/UtilEcc.h"
#include "include/skf.h"
#include "log_capture.h"
#include "tests/tokenh_lib/app/AppTestSupport.h"
#include "tests/tokenh_lib/container/ContainerTestSupport.h"
#include "tests/tokenh_lib/session/SymmTestSupport.h"
#include "tokenh_lib/container/ContainerBase.h"
#include "tokenh_lib/container/ObjectAgreement.h"
#include "tokenh_lib/skf/MgrContainer.h"
#include "tokenh_lib/skf/MgrContainerKeyAgreement.h"
#include "tokenh_lib/skf/SkfUpperLayerCalls.h"

namespace {

using apptest::kUserPin;
using contest::Bytes;
using mass1keytest::Pkey;

class SkfContainer : public apptest::Mass1Key {
protected:
    void SetUp() override {
        Mass1Key::SetUp();
        // Other tests of this program put calls of their own in and take them out again.
        skf::InstallUpperLayerCalls();
        app = Open("APP1");
        ASSERT_NE(app, nullptr);
        ASSERT_EQ(apptest::Verify(app, 1, kUserPin), 0u);
        con = Container("C1");
        ASSERT_NE(con, nullptr);
        card.received.clear();
    }
    void TearDown() override {
        for (HCONTAINER h : handles) SKF_CloseContainer(h);
    }

    HCONTAINER Container(const char* name) {
        EXPECT_EQ(apptest::Locked(app, [&] { return app->PerformContainerCreate(name); }), 0u) << name;
        uintptr_t handle = 0;
        EXPECT_EQ(apptest::OpenContainer(app, name, &handle), 0u) << name;
        if (!handle) return nullptr;
        handles.push_back(reinterpret_cast<HCONTAINER>(handle));
        return handles.back();
    }
    // The container object of a handle the fixture holds (which keeps it alive).
    CObjectContainerBase* Object(HCONTAINER h) {
        return CObjectRef<CObjectContainerBase>::FromHandle(reinterpret_cast<uintptr_t>(h)).get();
    }

    // The certificate of the key specification, exported with the size query first.
    ULONG Export(BOOL flag, Bytes& out) {
        ULONG n = 0;
        ULONG rc = SKF_ExportCertificate(con, flag, nullptr, &n);
        if (rc != SAR_OK) return rc;
        out.assign(n, 0);
        return SKF_ExportCertificate(con, flag, out.data(), &n);
    }

    CApplicationBase* app = nullptr;
    HCONTAINER con = nullptr;
    std::vector<HCONTAINER> handles;
};

Bytes Certificate(const std::string& cn) {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    return contest::SelfSigned(key.get(), cn, true);
}

TEST_F(SkfContainer, CertificatesComeBackByteForByteWithTheSizeRules) {
    const Bytes signing = Certificate("signing"), ca = Certificate("root");
    Bytes out;
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, Export(TRUE, out));
    ASSERT_EQ(0u, SKF_ImportCertificate(con, TRUE, signing.data(), static_cast<ULONG>(signing.size())));
    ASSERT_EQ(0u, SKF_ImportCACertificate(con, ca.data(), static_cast<ULONG>(ca.size())));
    ASSERT_EQ(0u, Export(TRUE, out));
    EXPECT_EQ(signing, out);
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, Export(FALSE, out));
    ULONG n = static_cast<ULONG>(signing.size() - 1);
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_ExportCertificate(con, TRUE, out.data(), &n));
    EXPECT_EQ(signing.size(), n);
    // The CA certificate: any flag byte but 0 and 1, and its own export.
    ASSERT_EQ(0u, Export(0xFF, out));
    EXPECT_EQ(ca, out);
    ASSERT_EQ(0u, Export(2, out));
    EXPECT_EQ(ca, out);
    n = 0;
    ASSERT_EQ(0u, SKF_ExportCACertificate(con, nullptr, &n));
    out.assign(n, 0);
    ASSERT_EQ(0u, SKF_ExportCACertificate(con, out.data(), &n));
    EXPECT_EQ(ca, out);
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ExportCertificate(con, TRUE, out.data(), nullptr));
}

// The export reads the certificate under the container lock, as the import writes it: while
// another thread holds the lock it waits.
TEST_F(SkfContainer, CertificateExportWaitsForTheContainerLock) {
    const Bytes cert = Certificate("locked");
    ASSERT_EQ(0u, SKF_ImportCertificate(con, TRUE, cert.data(), static_cast<ULONG>(cert.size())));
    std::atomic<bool> held{false}, released{false};
    std::thread holder([&] {
        CObjectContainerBase* c = Object(con);
        ASSERT_EQ(0u, c->lock(kLockWaitForever));
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        released = true;
        c->unlock();
    });
    while (!held) std::this_thread::yield();
    Bytes out;
    EXPECT_EQ(0u, Export(TRUE, out));
    EXPECT_TRUE(released) << "the export did not wait for the lock";
    EXPECT_EQ(cert, out);
    holder.join();
}

TEST_F(SkfContainer, RsaDecryptHandsOutOnlyWhatAValidType2BlockCarries) {
    RSAPUBLICKEYBLOB pub{};
    ASSERT_EQ(0u, SKF_GenRSAKeyPairEx(con, 0, 1024, &pub));
    ASSERT_EQ(1024u, pub.BitLen);
    const Bytes secret = symmtest::Pattern(16, 3);
    Pkey key = mass1keytest::RsaFromBlob(pub);
    const Bytes wrapped = keytest::OsslRsaEncrypt(key.get(), secret);
    ASSERT_EQ(128u, wrapped.size());
    // A call whose padding was removed ends with an exit line, whatever its result; one that
    // found no valid padding ends without.
    auto exitLines = [](testlog::LogCapture& log) { return log.Count("SKF_RSADecrypt exit, ulRet = "); };
    ULONG n = 0;
    testlog::LogCapture sized;
    ASSERT_EQ(0u, SKF_RSADecrypt(con, wrapped.data(), 128, nullptr, &n));
    EXPECT_EQ(16u, n);
    Bytes out(16);
    n = 15;
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_RSADecrypt(con, wrapped.data(), 128, out.data(), &n));
    EXPECT_EQ(16u, n);
    ASSERT_EQ(0u, SKF_RSADecrypt(con, wrapped.data(), 128, out.data(), &n));
    EXPECT_EQ(secret, out);
    EXPECT_EQ(3u, exitLines(sized));
    EXPECT_EQ(1u, sized.Count("SKF_RSADecrypt exit, ulRet = " + std::to_string(SAR_BUFFER_TOO_SMALL)));

    // Blocks built here: header, padding, separator, message.
    auto block = [](unsigned char type, size_t padding, bool separator, size_t message) {
        Bytes b = {0x00, type};
        b.insert(b.end(), padding, type == 0x01 ? 0xFF : 0x5A);
        if (separator) b.push_back(0x00);
        b.insert(b.end(), message, 0x33);
        return b;
    };
    const struct {
        const char* what;
        Bytes block;
        ULONG rc;
    } cases[] = {
        {"eight padding bytes", block(0x02, 8, true, 128 - 11), SAR_OK},
        {"seven padding bytes", block(0x02, 7, true, 128 - 10), SAR_RSADECERR},
        {"no separator", block(0x02, 126, false, 0), SAR_RSADECERR},
        {"separator last", block(0x02, 125, true, 0), SAR_RSADECERR},
        {"block type 1", block(0x01, 8, true, 128 - 11), SAR_RSADECERR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(128u, c.block.size());
        const Bytes enc = keytest::OsslRsaEncrypt(key.get(), c.block, RSA_NO_PADDING);
        ASSERT_EQ(128u, enc.size());
        Bytes plain(128);
        n = 128;
        testlog::LogCapture log;
        EXPECT_EQ(c.rc, SKF_RSADecrypt(con, enc.data(), 128, plain.data(), &n));
        if (c.rc == SAR_OK) EXPECT_EQ(128u - 11, n);
        EXPECT_EQ(c.rc == SAR_OK ? 1u : 0u, exitLines(log));
    }
    // The raw operation hands the whole block back, padding and all.
    const Bytes bad = block(0x02, 7, true, 128 - 10);
    const Bytes enc = keytest::OsslRsaEncrypt(key.get(), bad, RSA_NO_PADDING);
    Bytes whole(128);
    n = 128;
    ASSERT_EQ(0u, SKF_RSADecrypt_CON(con, 0, enc.data(), 128, whole.data(), &n));
    whole.resize(n);
    EXPECT_EQ(bad, whole);
}

// The caller's records are checked before anything is copied from them, and nothing reaches the
// key.
TEST_F(SkfContainer, CallersRecordsThatDoNotFitAreRefusedBeforeUse) {
    ECCPUBLICKEYBLOB wide{};
    wide.BitLen = 520;
    ECCPRIVATEKEYBLOB odd{};
    odd.BitLen = 255;
    RSAPUBLICKEYBLOB rsa{};
    rsa.BitLen = 2056;
    ENVELOPEDKEYBLOB envelope{};
    envelope.ulBits = 256;
    envelope.PubKey.BitLen = 256;
    envelope.ECCCipherBlob.CipherLen = 0xFFFF;  // far more than the record holds
    ECCCIPHERBLOB cipher{};
    cipher.CipherLen = 0x10000000;
    HANDLE key = nullptr;
    ECCPUBLICKEYBLOB temp{};
    BYTE out[64];
    ULONG n = 16;
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_SM2_ImportPub(con, 1, &wide));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_SM2_ImportPrv(con, 1, &odd));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ECCExportSessionKey(con, SGD_SM4_ECB, &wide, &cipher, &key));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_RSAExportSessionKey(con, SGD_SM4_ECB, &rsa, out, &n, &key));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ImportECCKeyPair(con, &envelope));
    EXPECT_EQ(SAR_INVALIDPARAMERR,
              SKF_GenerateAgreementDataAndKeyWithECC(con, SGD_SM2_3, &wide, &wide, &temp, out, 16, out, 16, &key));
    // A cipher longer than the output: refused with the size before the blob is read.
    EXPECT_EQ(SAR_BUFFER_TOO_SMALL, SKF_ECCDecrypt(con, &cipher, out, &n));
    EXPECT_EQ(0x10000000u, n);
    envelope.ECCCipherBlob.CipherLen = 16;
    envelope.ulBits = 1024;
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_ImportECCKeyPair(con, &envelope));
    EXPECT_TRUE(card.received.empty());
}

TEST_F(SkfContainer, HandlesKeysAndAlgorithmsOfTheWrongKind) {
    HAPPLICATION appHandle = reinterpret_cast<HAPPLICATION>(app->GetSafeHandle());
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_CloseContainer(appHandle));
    EXPECT_EQ(SAR_INVALIDHANDLEERR, SKF_CloseContainer(reinterpret_cast<HCONTAINER>(0x7ffffff7)));
    ULONG type = 9;
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GetContainerType(appHandle, &type));
    ASSERT_EQ(0u, SKF_GetContainerType(con, &type));
    EXPECT_EQ(0u, type);
    // The type is read of what the key holds now; the refusals below send nothing.
    card.received.clear();
    ECCPUBLICKEYBLOB pub{};
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, SKF_GenECCKeyPair(con, SGD_SM2_2, &pub));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, SKF_RSAImportPrvKeyBlob(con, reinterpret_cast<const BYTE*>("x"), 1));
    EXPECT_EQ(SAR_NOTSUPPORTYETERR, SKF_RSAImportPubKeyBlob(con, nullptr, 0));
    EXPECT_TRUE(card.received.empty());

    // A public key alone: its handle is found when only it is asked for.
    mass1emu::Sm2Key peer;
    ASSERT_TRUE(mass1emu::Sm2Generate(peer));
    ECCPUBLICKEYBLOB sm2 = keytest::Sm2Public(peer);
    ASSERT_EQ(0u, SKF_SM2_ImportPub(con, 1, &sm2));
    void* pubHandle = nullptr;
    void* prvHandle = nullptr;
    EXPECT_EQ(0u, CMgrContainer::GetKeyHandle(con, 1, &pubHandle, nullptr));
    EXPECT_NE(nullptr, pubHandle);
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, CMgrContainer::GetKeyHandle(con, 1, &pubHandle, &prvHandle));
    card.received.clear();
    // A key specification with no key slot: nothing is made or stored, the keys stay as they were.
    RSAPUBLICKEYBLOB rsaPair{};
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, SKF_SM2_GenKeyPair(con, 2, &pub));
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, SKF_GenRSAKeyPairEx(con, 0xFF, 1024, &rsaPair));
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, SKF_SM2_ImportPub(con, 2, &sm2));
    EXPECT_EQ(0u, CMgrContainer::GetKeyHandle(con, 1, &pubHandle, nullptr));
    EXPECT_EQ(SAR_KEYNOTFOUNTERR, CMgrContainer::GetKeyHandle(con, 0, &pubHandle, nullptr));
    EXPECT_TRUE(card.received.empty());

    RSAPUBLICKEYBLOB rsa{};
    HANDLE key = nullptr;
    ULONG n = 128;
    BYTE out[16] = {};
    // No size query: a null output is refused.
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_RSAExportSessionKey(con, SGD_SM4_ECB, &rsa, nullptr, &n, &key));
    // An ID length of 0 is refused before the handle is looked at.
    EXPECT_EQ(SAR_INVALIDPARAMERR, CMgrContainerKeyAgreement::GenerateAgreementDataWithECC(
                                       1, reinterpret_cast<void*>(0x7ffffff7), 0, SGD_SM2_3, &pub, out, 0, &key));
}

// A session key wrapped by OpenSSL for the container's exchange key encrypts as OpenSSL's SM4.
TEST_F(SkfContainer, SessionKeysWrappedByOpenSslEncryptAsItsSm4) {
    const Bytes sessionKey = symmtest::Pattern(16, 11), iv = symmtest::Pattern(16, 12),
                plain = symmtest::Pattern(64, 13);
    HCONTAINER ecc = Container("E1");
    ECCPUBLICKEYBLOB eccPub{};
    ASSERT_EQ(0u, SKF_SM2_GenKeyPair(ecc, 0, &eccPub));
    RSAPUBLICKEYBLOB rsaPub{};
    ASSERT_EQ(0u, SKF_GenRSAKeyPairEx(con, 0, 1024, &rsaPub));

    Pkey rsaKey = mass1keytest::RsaFromBlob(rsaPub);
    const Bytes rsaWrapped = keytest::OsslRsaEncrypt(rsaKey.get(), sessionKey);
    Pkey eccKey = mass1keytest::Sm2FromBlob(eccPub);
    const Bytes raw = mass1keytest::OsslSm2Encrypt(eccKey.get(), sessionKey);
    mass1keytest::CipherRoom room(16);
    ASSERT_TRUE(CUtilEcc::ConvertBufToCipher(raw.data(), static_cast<ULONG>(raw.size()), 256, room.get()));
    const Bytes eccWrapped(room.bytes.begin(), room.bytes.begin() + offsetof(ECCCIPHERBLOB, Cipher) + 16);

    for (ULONG alg : {SGD_SM4_ECB, SGD_SM4_CBC}) {
        for (auto& w : {std::make_pair(con, rsaWrapped), std::make_pair(ecc, eccWrapped)}) {
            SCOPED_TRACE(testing::Message() << alg << (w.first == con ? " RSA" : " SM2"));
            HANDLE key = nullptr;
            ASSERT_EQ(0u,
                      SKF_ImportSessionKey(w.first, alg, w.second.data(), static_cast<ULONG>(w.second.size()), &key));
            BLOCKCIPHERPARAM p{};
            std::memcpy(p.IV, iv.data(), 16);
            p.IVLen = 16;
            Bytes out(80);
            ULONG n = static_cast<ULONG>(out.size());
            ASSERT_EQ(0u, SKF_EncryptInit(key, p));
            ASSERT_EQ(0u, SKF_Encrypt(key, plain.data(), 64, out.data(), &n));
            out.resize(n);
            EXPECT_EQ(symmtest::Sm4Reference(alg & 0xFF, sessionKey, iv, plain, true, false), out);
            SKF_CloseHandle(key);
        }
    }
}

// The initiator's first step and the responder's single call make the same session key on both
// sides; the responder's agreement object is gone when its call returns.
TEST_F(SkfContainer, TwoContainersAgreeOnAnSm2Key) {
    HCONTAINER a = Container("A"), b = Container("B");
    ECCPUBLICKEYBLOB pubA{}, pubB{};
    ASSERT_EQ(0u, SKF_SM2_GenKeyPair(a, 0, &pubA));
    ASSERT_EQ(0u, SKF_SM2_GenKeyPair(b, 0, &pubB));
    const BYTE idA[] = "alice@example", idB[] = "bob@example";
    ECCPUBLICKEYBLOB tempA{}, tempB{};
    HANDLE agreement = nullptr, keyA = nullptr, keyB = nullptr;
    ASSERT_EQ(0u, SKF_GenerateAgreementDataWithECC(a, SGD_SM4_ECB, &tempA, idA, sizeof(idA) - 1, &agreement));
    const size_t agreements = contest::LiveCount<CObjectAgreementBase>();
    ASSERT_EQ(0u, SKF_GenerateAgreementDataAndKeyWithECC(b, SGD_SM4_ECB, &pubA, &tempA, &tempB, idB, sizeof(idB) - 1,
                                                         idA, sizeof(idA) - 1, &keyB));
    EXPECT_EQ(agreements, contest::LiveCount<CObjectAgreementBase>());
    // The key exchange of the initiator's second step talks to the key: it waits for the key's
    // lock that another thread holds, as every operation on the key does.
    std::atomic<bool> held{false}, released{false};
    std::thread holder([&] {
        ASSERT_EQ(0u, app->lock(kLockWaitForever));
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        released = true;
        app->unlock();
    });
    while (!held) std::this_thread::yield();
    ASSERT_EQ(0u, SKF_GenerateKeyWithECC(agreement, &pubB, &tempB, idB, sizeof(idB) - 1, &keyA));
    EXPECT_TRUE(released.load()) << "the exchange ran while another thread held the key's lock";
    holder.join();
    EXPECT_TRUE(contest::SameSessionKey(keyA, keyB));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GenerateKeyWithECC(agreement, &pubB, &tempB, idB, 0, &keyA));
    EXPECT_EQ(SAR_INVALIDPARAMERR, SKF_GenerateKeyWithECC(a, &pubB, &tempB, idB, sizeof(idB) - 1, &keyA));
    for (HANDLE h : {agreement, keyA, keyB}) SKF_CloseHandle(h);
}

}  // namespace
