// A Mass2 key whose stored files and answers come from the fuzzer, read through the SKF and
// PKCS#11 calls (stored_key.h says how an input reads), and the key's session commands: digests,
// ciphers and MACs on its session keys, and SM2 signatures with a caller's key. The key is
// prepared once as its owner would (authenticated, the application "Default" with an RSA and an
// SM2 container, each with a certificate, a CA certificate given a CKA_ID, and a file) and put
// back in that state after every input. Its files are the applications' files and the containers' certificates, which
// may grow. Any result is fine except a crash, an overrun, or a success whose output outgrows its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass2/Mass2Card.h"
#include "emu/mass2/Mass2CardCrypto.h"
#include "emu/mass2/Mass2CardNode.h"
#include "emu/mass2/Mass2CardState.h"
#include "include/pkcs11.h"
#include "include/skf.h"
#include "run_folder.h"
#include "stored_key.h"
#include "token_test_paths.h"
#include "util/ErrorCodes.h"

namespace {

using storedkey::Bytes;

const char kDevice[] = "/dev/sgfuzz2s";
const char kUserPin[] = "39517264";
const char kAdminPin[] = "90817263";
constexpr size_t kMaxContent = 4096;

class Mass2Key : public storedkey::Card {
public:
    Mass2Key() : m_node(m_card) {
        m_seam = new storedkey::QuickSeam();
        SetOsSeam(m_seam);
        m_seam->AddNode(kDevice, emu::InquiryMass2(), m_node.Handler());
    }
    void Keep() override { m_kept = mass2emu::Mass2CardState::Save(m_card); }
    void Restore() override {
        if (!mass2emu::Mass2CardState::Load(m_kept, m_card)) std::abort();
        mass2emu::Mass2CardState::PowerOn(m_card);
        m_card.received.clear();
        m_card.randomsGiven.clear();
        m_seam->ClearCommands(kDevice);
    }
    size_t Files() override { return Contents().size(); }
    void Patch(size_t file, size_t offset, const Bytes& bytes) override {
        Bytes& content = *Contents()[file];
        const size_t end = std::min(offset + bytes.size(), kMaxContent);
        if (end > content.size()) content.resize(end);
        for (size_t i = 0; offset + i < end; ++i) content[offset + i] = bytes[i];
    }
    Bytes Read(size_t file) override { return *Contents()[file]; }
    void SetAnswerFilter(emu::AnswerFilter filter) override { m_card.answerFilter = std::move(filter); }
    storedkey::QuickSeam& Seam() override { return *m_seam; }

    const Bytes& FactoryDevAuthKey() const { return m_factoryKey; }
    void Unplug() {
        SetOsSeam(nullptr);
        delete m_seam;
    }

private:
    // The files of each application, by name, then the certificates of its containers; the files
    // the library keeps to itself (names from '~' on: the CKA_ID records) last, so that the other
    // files keep the numbers the seeds give them.
    std::vector<Bytes*> Contents() {
        std::vector<Bytes*> out, own;
        for (auto& app : m_card.apps) {
            for (auto& file : app.files)
                (file.first.compare(0, 1, "~") == 0 ? own : out).push_back(&file.second.content);
            for (auto& con : app.containers)
                for (auto& cert : con.certificates) out.push_back(&cert.second);
        }
        out.insert(out.end(), own.begin(), own.end());
        return out;
    }

    storedkey::QuickSeam* m_seam = nullptr;
    mass2emu::Mass2Card m_card;
    mass2emu::Mass2CardNode m_node;
    const Bytes m_factoryKey = m_card.devAuthKey;
    Bytes m_kept;
};

// Device authentication with the card's factory key: its random, zero-filled to a block and
// enciphered (SM4 ECB), sent right after the random.
ULONG Authenticate(DEVHANDLE dev) {
    Bytes block(16, 0), cipher;
    if (ULONG rc = SKF_GenRandom(dev, block.data(), 8)) return rc;
    if (!mass2emu::Sm4Ecb(storedkey::PreparedKey<Mass2Key>::key->FactoryDevAuthKey(), block, true, cipher) ||
        cipher.size() != 16)
        return SAR_FAIL;
    return SKF_DevAuth(dev, cipher.data(), static_cast<ULONG>(cipher.size()));
}

Bytes CertificateDer() {
    std::ifstream f(TOKEN_TEST_DATA_DIR "/crypt/ca_cert.der", std::ios::binary);
    Bytes der((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (der.empty()) std::abort();
    return der;
}

void Prepare() {
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER rsa = nullptr, sm2 = nullptr;
    ULONG tries = 0;
    RSAPUBLICKEYBLOB rsaPub;
    ECCPUBLICKEYBLOB eccPub;
    const Bytes cert = CertificateDer();
    const BYTE content[] = "a file of the Default application";
    if (SKF_ConnectDev(kDevice, &dev) != SAR_OK || Authenticate(dev) != SAR_OK ||
        SKF_CreateApplication(dev, "Default", kAdminPin, 15, kUserPin, 6, 0xFF, &app) != SAR_OK ||
        SKF_VerifyPIN(app, USER_TYPE, kUserPin, &tries) != SAR_OK ||
        SKF_CreateContainer(app, "RSA-CON", &rsa) != SAR_OK || SKF_GenRSAKeyPair(rsa, 1024, &rsaPub) != SAR_OK ||
        SKF_ImportCertificate(rsa, TRUE, cert.data(), static_cast<ULONG>(cert.size())) != SAR_OK ||
        SKF_CreateContainer(app, "SM2-CON", &sm2) != SAR_OK || SKF_GenECCKeyPair(sm2, SGD_SM2_1, &eccPub) != SAR_OK ||
        SKF_ImportCertificate(sm2, TRUE, cert.data(), static_cast<ULONG>(cert.size())) != SAR_OK ||
        SKF_CreateFile(app, "readme", sizeof(content), 0xFF, 0x10) != SAR_OK ||
        SKF_WriteFile(app, "readme", 0, content, sizeof(content)) != SAR_OK)
        std::abort();
    SKF_CloseContainer(rsa);
    SKF_CloseContainer(sm2);
    SKF_CloseApplication(app);
    SKF_DisConnectDev(dev);
    // A certificate given a CKA_ID through the module: the key then holds a record of the
    // identifiers, which every reading of the container's objects decodes.
    CK_SLOT_ID slot = 0;
    CK_ULONG slots = 1;
    CK_SESSION_HANDLE session = 0;
    CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
    CK_BBOOL yes = CK_TRUE;
    static const char kLabel[] = "SM2-CON&Cert2";
    BYTE id[] = {0x49, 0x44, 0x01};
    CK_ATTRIBUTE tmpl[] = {{CKA_CLASS, &cls, sizeof(cls)},
                           {CKA_TOKEN, &yes, 1},
                           {CKA_LABEL, const_cast<char*>(kLabel), sizeof(kLabel) - 1},
                           {CKA_ID, id, sizeof(id)},
                           {CKA_VALUE, const_cast<BYTE*>(cert.data()), static_cast<CK_ULONG>(cert.size())}};
    CK_OBJECT_HANDLE made = 0;
    if (C_Initialize(nullptr) != CKR_OK || C_GetSlotList(CK_TRUE, &slot, &slots) != CKR_OK || slots != 1 ||
        C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) != CKR_OK ||
        C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(kUserPin)),
                sizeof(kUserPin) - 1) != CKR_OK ||
        C_CreateObject(session, tmpl, 5, &made) != CKR_OK)
        std::abort();
    C_CloseSession(session);
    storedkey::PreparedKey<Mass2Key>::key->Seam().BeginEnd();
    C_Finalize(nullptr);
    storedkey::PreparedKey<Mass2Key>::key->Seam().EndEnd();
}

// A digest on the key: SM3 with the signer's public key and identifier, or SHA-1, in one call or
// in parts.
void Digest(DEVHANDLE dev, FuzzInput& in) {
    const uint8_t what = in.Byte();
    const Bytes data = in.Bytes(in.Byte());
    ECCPUBLICKEYBLOB pub;
    std::memset(&pub, 0, sizeof(pub));
    pub.BitLen = 256;
    std::memset(pub.XCoordinate + 32, 0x5C, 32);
    std::memset(pub.YCoordinate + 32, 0x3A, 32);
    static const BYTE kId[] = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};
    HANDLE hash = nullptr;
    const bool withKey = what & 1;
    if (SKF_DigestInit(dev, (what & 2) ? SGD_SHA1 : SGD_SM3, withKey ? &pub : nullptr, withKey ? kId : nullptr,
                       withKey ? sizeof(kId) : 0, &hash) != SAR_OK)
        return;
    BYTE out[64];
    ULONG outLen = (what & 4) ? 16 : sizeof(out);
    const ULONG asked = outLen;
    const BYTE* p = data.empty() ? nullptr : data.data();
    if (what & 8) {
        if (SKF_Digest(hash, p, static_cast<ULONG>(data.size()), out, &outLen) == SAR_OK && outLen > asked)
            std::abort();
    } else {
        SKF_DigestUpdate(hash, p, static_cast<ULONG>(data.size()));
        if (SKF_DigestFinal(hash, out, &outLen) == SAR_OK && outLen > asked) std::abort();
    }
    SKF_CloseHandle(hash);
}

// A session key of the device: encryption or decryption in parts, or a MAC.
void Cipher(DEVHANDLE dev, FuzzInput& in) {
    static const ULONG kAlgorithms[] = {SGD_SM4_ECB, SGD_SM4_CBC, SGD_SM4_MAC, 0x00000101, 0x00000201};
    const uint8_t what = in.Byte();
    BYTE key[16] = {0x2B, 0x7E, 0x15, 0x16};
    HANDLE hKey = nullptr;
    if (SKF_SetSymmKey(dev, key, kAlgorithms[what % 5], &hKey) != SAR_OK) return;
    BLOCKCIPHERPARAM param;
    std::memset(&param, 0, sizeof(param));
    param.IVLen = (what & 0x10) ? 16 : 0;
    param.PaddingType = (what & 0x20) ? 1 : 0;
    const Bytes data = in.Bytes(in.Byte());
    const BYTE* p = data.empty() ? nullptr : data.data();
    const ULONG n = static_cast<ULONG>(data.size());
    std::vector<BYTE> out(n + 32);
    ULONG outLen = static_cast<ULONG>(out.size());
    auto fits = [&](ULONG rc) {
        if (rc == SAR_OK && outLen > out.size()) std::abort();
        outLen = static_cast<ULONG>(out.size());
    };
    switch ((what >> 6) % 3) {
    case 0:
        if (SKF_DecryptInit(hKey, param) == SAR_OK) {
            fits(SKF_DecryptUpdate(hKey, p, n, out.data(), &outLen));
            fits(SKF_DecryptFinal(hKey, out.data(), &outLen));
        }
        break;
    case 1:
        if (SKF_EncryptInit(hKey, param) == SAR_OK) {
            fits(SKF_EncryptUpdate(hKey, p, n, out.data(), &outLen));
            fits(SKF_EncryptFinal(hKey, out.data(), &outLen));
        }
        break;
    default: {
        // In parts, or in one call.
        HANDLE mac = nullptr;
        if (SKF_MacInit(hKey, &param, &mac) == SAR_OK) {
            if (what & 8) {
                fits(SKF_Mac(mac, p, n, out.data(), &outLen));
            } else {
                SKF_MacUpdate(mac, p, n);
                fits(SKF_MacFinal(mac, out.data(), &outLen));
            }
            SKF_CloseHandle(mac);
        }
        break;
    }
    }
    SKF_CloseHandle(hKey);
}

// An SM2 signature on the key with a caller's private key, and one with the container's key.
void Signatures(storedkey::Session& session, FuzzInput& in) {
    const uint8_t what = in.Byte();
    BYTE digest[32] = {0x11};
    ECCSIGNATUREBLOB signature;
    if (what & 1) {
        if (HCONTAINER con = session.Container()) SKF_SM2_Sign(con, (what & 2) ? 1 : 2, digest, 32, &signature);
        return;
    }
    ECCPRIVATEKEYBLOB prv;
    std::memset(&prv, 0, sizeof(prv));
    prv.BitLen = 256;
    prv.PrivateKey[63] = 0x07;
    if (DEVHANDLE dev = session.Device()) SKF_ExtECCSign(dev, &prv, digest, 32, &signature);
}

void Extra(storedkey::Session& session, FuzzInput& in) {
    const uint8_t what = in.Byte();
    if (what % 3 == 2) {
        Signatures(session, in);
        return;
    }
    DEVHANDLE dev = session.Device();
    if (!dev) return;
    if (what % 3 == 0)
        Digest(dev, in);
    else
        Cipher(dev, in);
}

const storedkey::Family& TheFamily() {
    static const storedkey::Family family = {
        kDevice, {"Default", "fuzz-app", "SAFE_APP"}, kUserPin, kAdminPin, CertificateDer(), Authenticate, Extra};
    return family;
}

// The key readied before the first input.
const fuzzrun::BeforeFirstInput kReady([] { storedkey::PreparedKey<Mass2Key>::Ready(Prepare, TheFamily); });

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return storedkey::PreparedKey<Mass2Key>::Run(Prepare, TheFamily, data, size);
}
