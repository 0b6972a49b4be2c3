// A Mass0 USB key whose stored files and answers come from the fuzzer, read through the SKF and
// PKCS#11 calls (stored_key.h says how an input reads). The key is prepared once as its owner
// would (initialised with its four applications; in "Default" an RSA and an SM2 container, each
// with a certificate; in "RSA1024" a file) and put back in that state after every input. Its files are the
// MF's and every application DF's EFs: the application directory, label and information records,
// object and file indexes, the attribute records of keys and certificates, key files and user
// files; and the card's vendor property block (its firmware version and serial number). The same
// card also answers as slot 0 of a PCIe card, which reads its serial number from the property
// block in the slot's own way. Any result is fine except a crash, an overrun, or a success whose
// output outgrows its buffer.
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
#include "emu/mass0/Mass0Card.h"
#include "emu/mass0/Mass0CardState.h"
#include "include/skf.h"
#include "run_folder.h"
#include "stored_key.h"
#include "token_test_paths.h"
#include "util/ErrorCodes.h"

namespace {

using storedkey::Bytes;

const char kDevice[] = "/dev/sgfuzz0s_zqw_shuikong";
// The same card as slot 0 of a PCIe card, whose node (a disk node) is found by its INQUIRY.
const char kPcieNode[] = "/dev/sdfuzz0";
const char kSlot[] = "slot0";
// The PINs an initialised Mass0 key has (the library's defaults).
const char kUserPin[] = "39517264";
const char kAdminPin[] = "90817263";

class Mass0Key : public storedkey::Card {
public:
    Mass0Key() {
        m_seam = new storedkey::QuickSeam();
        SetOsSeam(m_seam);
        m_seam->AddNode(kDevice, emu::InquiryMass0(), m_card.Handler());
        m_seam->AddNode(kPcieNode, emu::InquiryPcieCard(), m_card.SlotHandler(0));
    }
    void Keep() override { m_kept = mass0emu::Mass0CardState::Save(m_card); }
    void Restore() override {
        if (!mass0emu::Mass0CardState::Load(m_kept, m_card)) std::abort();
        mass0emu::Mass0CardState::PowerOn(m_card);
        m_card.ClearReceived();
        m_seam->ClearCommands(kDevice);
        m_seam->ClearCommands(kPcieNode);
    }
    size_t Files() override { return Contents().size(); }
    void Patch(size_t file, size_t offset, const Bytes& bytes) override {
        // An EF keeps the size it was created with, and so does the property block.
        Bytes& data = *Contents()[file];
        for (size_t i = 0; i < bytes.size() && offset + i < data.size(); ++i) data[offset + i] = bytes[i];
    }
    Bytes Read(size_t file) override { return *Contents()[file]; }
    void SetAnswerFilter(emu::AnswerFilter filter) override { m_card.answerFilter = std::move(filter); }
    storedkey::QuickSeam& Seam() override { return *m_seam; }

    // At exit the node goes, so that what remains is a leak.
    void Unplug() {
        SetOsSeam(nullptr);
        delete m_seam;
    }

private:
    // The EFs of the MF, then of each DF, by identifier; then the property block.
    std::vector<Bytes*> Contents() {
        std::vector<Bytes*> out;
        if (m_card.mf)
            for (auto& ef : m_card.mf->efs) out.push_back(&ef.second.data);
        for (auto& df : m_card.dfs)
            for (auto& ef : df.second.efs) out.push_back(&ef.second.data);
        out.push_back(&m_card.property);
        return out;
    }

    storedkey::QuickSeam* m_seam = nullptr;
    mass0emu::Mass0Card m_card;
    Bytes m_kept;
};

Bytes CertificateDer() {
    std::ifstream f(TOKEN_TEST_DATA_DIR "/crypt/ca_cert.der", std::ios::binary);
    Bytes der((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (der.empty()) std::abort();
    return der;
}

// The key as its owner readies it: initialised, then in "Default" a container of each kind with
// its signing pair and a certificate, and a file in "RSA1024".
void Prepare() {
    if (SKF_InitKeyInfoByPath(kDevice, "KI0123456789AB", "", nullptr, 0, kAdminPin, kUserPin) != SAR_OK) std::abort();
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER rsa = nullptr, sm2 = nullptr;
    ULONG tries = 0;
    RSAPUBLICKEYBLOB rsaPub;
    ECCPUBLICKEYBLOB eccPub;
    const Bytes cert = CertificateDer();
    const BYTE content[] = "a file of the Default application";
    if (SKF_ConnectDev(kDevice, &dev) != SAR_OK || SKF_OpenApplication(dev, "Default", &app) != SAR_OK ||
        SKF_VerifyPIN(app, USER_TYPE, kUserPin, &tries) != SAR_OK ||
        SKF_CreateContainer(app, "RSA-CON", &rsa) != SAR_OK || SKF_GenRSAKeyPair(rsa, 1024, &rsaPub) != SAR_OK ||
        SKF_ImportCertificate(rsa, TRUE, cert.data(), static_cast<ULONG>(cert.size())) != SAR_OK ||
        SKF_CreateContainer(app, "SM2-CON", &sm2) != SAR_OK || SKF_GenECCKeyPair(sm2, SGD_SM2_1, &eccPub) != SAR_OK ||
        SKF_ImportCertificate(sm2, TRUE, cert.data(), static_cast<ULONG>(cert.size())) != SAR_OK)
        std::abort();
    SKF_CloseContainer(rsa);
    SKF_CloseContainer(sm2);
    SKF_CloseApplication(app);
    // "Default" keeps no files; the other applications do.
    if (SKF_OpenApplication(dev, "RSA1024", &app) != SAR_OK ||
        SKF_VerifyPIN(app, USER_TYPE, kUserPin, &tries) != SAR_OK ||
        SKF_CreateFile(app, "readme", sizeof(content), 0xFF, 0x10) != SAR_OK ||
        SKF_WriteFile(app, "readme", 0, content, sizeof(content)) != SAR_OK)
        std::abort();
    SKF_CloseApplication(app);
    SKF_DisConnectDev(dev);
}

// The card as the PCIe slot: its device information and serial number.
void Slot() {
    DEVHANDLE slot = nullptr;
    if (SKF_ConnectDev(kSlot, &slot) != SAR_OK) return;
    DEVINFO info;
    SKF_GetDevInfo(slot, &info);
    storedkey::OutBuffer serial(SKF_SERIAL_NUMBER_MAX + 1);
    if (SKF_GetDevSerailNumber(slot, reinterpret_cast<char*>(serial.data())) == SAR_OK &&
        !std::memchr(serial.data(), '\0', serial.size()))
        std::abort();
    SKF_DisConnectDev(slot);
}

// Mass0's own: the device's initialisation (erases the key and makes it again; the next input
// finds the prepared key all the same), and the card as the PCIe slot.
void Extra(storedkey::Session& session, FuzzInput& in) {
    const uint8_t what = in.Byte();
    session.CloseAll();
    if (what & 2) {
        Slot();
    } else if (what & 1) {
        SKF_InitKeyInfoByPath(kDevice, "KI0123456789AB", "", nullptr, 0, session.Pin(in.Byte()),
                              session.Pin(in.Byte()));
    } else if (DEVHANDLE dev = session.Device()) {
        SKF_InitDev_SN_Label(dev, "24680135", "fuzz label");
    }
}

const storedkey::Family& TheFamily() {
    static const storedkey::Family family = {
        kDevice, {"Default", "SM2", "RSA2048", "RSA1024", "fuzz-app"}, kUserPin, kAdminPin, CertificateDer(), nullptr,
        Extra};
    return family;
}

// The key readied before the first input.
const fuzzrun::BeforeFirstInput kReady([] { storedkey::PreparedKey<Mass0Key>::Ready(Prepare, TheFamily); });

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return storedkey::PreparedKey<Mass0Key>::Run(Prepare, TheFamily, data, size);
}
