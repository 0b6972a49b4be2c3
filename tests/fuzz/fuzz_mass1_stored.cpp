// A Mass1 key whose stored files and answers come from the fuzzer, read through the SKF and
// PKCS#11 calls (stored_key.h says how an input reads). The key is prepared once as its owner
// would (initialised, its owner authenticated, the application "Default" with an RSA and an SM2
// container, each with a certificate, and a file) and put back in that state after every input.
// Its files are the transparent files of the master file and of every directory: the token
// information, the application index, the object indexes, the object and key files and user
// files. Any result is fine except a crash, an overrun, or a success whose output outgrows its
// buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass1/Mass1Card.h"
#include "emu/mass1/Mass1CardCrypto.h"
#include "emu/mass1/Mass1CardKeys.h"
#include "emu/mass1/Mass1CardNode.h"
#include "emu/mass1/Mass1CardState.h"
#include "include/skf.h"
#include "run_folder.h"
#include "stored_key.h"
#include "token_test_paths.h"
#include "util/ErrorCodes.h"

namespace {

using storedkey::Bytes;

const char kDevice[] = "/dev/sgfuzz1s_zqw_sk_ukey";
const char kUserPin[] = "39517264";
const char kAdminPin[] = "90817263";
// The device-authentication key that the library's initialisation writes by default.
const Bytes kDevAuthKey = {0x7A, 0x3C, 0x09, 0xE5, 0xB1, 0xD8, 0x4F, 0x26,
                           0xC0, 0xE5, 0xA9, 0x7B, 0x3D, 0x18, 0x42, 0xF6};

class Mass1Key : public storedkey::Card {
public:
    Mass1Key() : m_keys(mass1emu::RegisterKeyHandlers(m_card)), m_node(m_card) {
        m_seam = new storedkey::QuickSeam();
        SetOsSeam(m_seam);
        m_seam->AddNode(kDevice, emu::InquiryMass1("1.02"), m_node.Handler());
    }
    void Keep() override { m_kept = mass1emu::Mass1CardState::Save(m_card, m_keys.get()); }
    void Restore() override {
        if (!mass1emu::Mass1CardState::Load(m_kept, m_card, m_keys.get())) std::abort();
        m_card.ResetSession();
        m_card.received.clear();
        m_seam->ClearCommands(kDevice);
    }
    size_t Files() override {
        std::vector<mass1emu::File*> files;
        Collect(m_card.mf(), files);
        return files.size();
    }
    void Patch(size_t file, size_t offset, const Bytes& bytes) override {
        std::vector<mass1emu::File*> files;
        Collect(m_card.mf(), files);
        // A file keeps the size it was created with.
        Bytes& data = files[file]->data;
        for (size_t i = 0; i < bytes.size() && offset + i < data.size(); ++i) data[offset + i] = bytes[i];
    }
    Bytes Read(size_t file) override {
        std::vector<mass1emu::File*> files;
        Collect(m_card.mf(), files);
        return files[file]->data;
    }
    void SetAnswerFilter(emu::AnswerFilter filter) override { m_card.answerFilter = std::move(filter); }
    storedkey::QuickSeam& Seam() override { return *m_seam; }

    void Unplug() {
        SetOsSeam(nullptr);
        delete m_seam;
    }

private:
    // The transparent files under `dir`, depth first in the order of creation.
    static void Collect(mass1emu::File* dir, std::vector<mass1emu::File*>& out) {
        if (!dir) return;
        for (const auto& child : dir->children) {
            if (child->IsTransparent()) out.push_back(child.get());
            if (child->IsDir()) Collect(child.get(), out);
        }
    }

    storedkey::QuickSeam* m_seam = nullptr;
    mass1emu::Mass1Card m_card;
    std::shared_ptr<mass1emu::Mass1KeyState> m_keys;
    mass1emu::Mass1CardNode m_node;
    Bytes m_kept;
};

// The key's owner authenticates: the key's random enciphered (two-key triple DES) under the
// device-authentication key, sent right after the random.
ULONG Authenticate(DEVHANDLE dev) {
    Bytes random(8), cipher;
    if (ULONG rc = SKF_GenRandom(dev, random.data(), 8)) return rc;
    if (!mass1emu::Des3Ecb(kDevAuthKey, random, true, cipher) || cipher.size() != 8) return SAR_FAIL;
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
    if (SKF_ConnectDev(kDevice, &dev) != SAR_OK || SKF_InitDev_SN_Label(dev, "24680135", "Ready key") != SAR_OK ||
        Authenticate(dev) != SAR_OK ||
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
}

// Mass1's own: the key's label, device authentication, and an RSA pair the key makes in its
// working slot and hands out whole (read back in parts).
void Extra(storedkey::Session& session, FuzzInput& in) {
    const uint8_t what = in.Byte();
    DEVHANDLE dev = session.Device();
    if (!dev) return;
    switch (what % 4) {
    case 0: SKF_SetLabel(dev, "fuzz label"); break;
    case 1: Authenticate(dev); break;
    case 2: {
        ULONG state = 0;
        SKF_GetDevState(kDevice, &state);
        break;
    }
    default: {
        RSAPRIVATEKEYBLOB pair;
        SKF_GenExtRSAKey(dev, (what & 4) ? 2048 : 1024, &pair);
        break;
    }
    }
}

const storedkey::Family& TheFamily() {
    static const storedkey::Family family = {
        kDevice, {"Default", "fuzz-app", "SAFE_APP"}, kUserPin, kAdminPin, CertificateDer(), Authenticate, Extra};
    return family;
}

// The key readied before the first input.
const fuzzrun::BeforeFirstInput kReady([] { storedkey::PreparedKey<Mass1Key>::Ready(Prepare, TheFamily); });

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return storedkey::PreparedKey<Mass1Key>::Run(Prepare, TheFamily, data, size);
}
