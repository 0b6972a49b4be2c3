// What callers hand the SKF exports, on an emulated Mass2 key with an application, a container
// and its key pairs: device, application, container and file names; RSA and ECC key blobs, cipher
// blobs and enveloped key blobs; wrapped session keys; and block-cipher parameters for the
// session-key ciphers and MACs. Everything an input creates is deleted again, and what the key
// recorded of the input's commands is forgotten: an input leaves the memory as it found it, so
// that libFuzzer's leak check after each input stays on. Any result is fine except a crash, an
// overrun, or a success whose output outgrows its buffer.
#include <openssl/err.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass2/Mass2Card.h"
#include "emu/mass2/Mass2CardCrypto.h"
#include "emu/mass2/Mass2CardNode.h"
#include "fuzz_input.h"
#include "include/skf.h"
#include "run_folder.h"
#include "util/ErrorCodes.h"

namespace {

constexpr char kAdminPin[] = "admin123";
constexpr char kUserPin[] = "user1234";

class Reader : public FuzzInput {
public:
    using FuzzInput::FuzzInput;
    // A name: a length byte, then its bytes; terminated after them.
    std::string Name() {
        const std::vector<uint8_t> b = Bytes(Byte() % 80);
        return std::string(b.begin(), b.end());
    }
};

// An ECC cipher blob as callers lay it out: the header and as many cipher bytes as CipherLen
// says (the input's, then zeros), so that the blob really holds what it announces.
std::vector<uint8_t> CipherBlob(Reader& in) {
    ECCCIPHERBLOB head = in.Record<ECCCIPHERBLOB>();
    head.CipherLen %= 512;
    std::vector<uint8_t> out(offsetof(ECCCIPHERBLOB, Cipher) + head.CipherLen);
    std::memcpy(out.data(), &head, offsetof(ECCCIPHERBLOB, Cipher));
    const std::vector<uint8_t> cipher = in.Bytes(head.CipherLen);
    if (!cipher.empty()) std::memcpy(out.data() + offsetof(ECCCIPHERBLOB, Cipher), cipher.data(), cipher.size());
    return out;
}

// The library keeps a lock file under /tmp for every device it connects and every application it
// opens, named after them, and never deletes one. The names that reach a lock (a device connected,
// an application created) come from these tables, so that a run leaves the same few lock files
// however many names the fuzzer invents; the invented names go to every call that takes no lock.
// Each name is this target's own: a lock that another test's process holds would keep it waiting.
// tests/fuzz/make_seeds.py writes a seed for each entry.
const std::string kDeviceNames[] = {
    "/dev/sgfuzz_telvar",                          // the key
    "/DEV/SGFUZZ_TELVAR",                          // the key, by its name in another case
    "/dev/sgfuzz_none_telvar",                     // Mass2, no node
    "/dev/sgfuzz_none_zqw_shuikong",               // Mass0 USB, no node
    "/dev/sgfuzz_none_usb_shuikong",               // Mass0 USB, no node
    "/dev/sgfuzz_none_zqw_sk_ukey",                // Mass1, no node
    "fuzz_none_SLOT4711",                          // a Mass0 PCIe slot, no card (locked as "PCIe_SLOT4711")
    "fuzz_none_SPCIE4711",                         // the same, SPCIE variant
    "fuzz_none_SLOT-1",                            // not a slot number: locked by the name
    "fuzz_none_SLOT65536",                         // past the largest slot number: the same
    "fuzz-none.pfx",                               // Mass3, no such file
    "/dev/sgfuzz",                                 // a node path without a node
    "",                                            // no name
    "/dev/sgfuzz_telvar" + std::string(200, 'x'),  // longer than a lock's name holds
};
const std::string kAppNames[] = {
    "",
    "A",
    std::string(31, 'B'),
    std::string(32, 'C'),  // the card's name field, full
    std::string(33, 'D'),  // one byte too long
    "app",                 // "APP" in another case: another application, the same lock name
    "a/b\\c",              // characters a lock name replaces
    "\xC3\xA9t\xE9",       // not ASCII (UTF-8, then Latin-1)
    " ",
};

template <class T, size_t N>
const T& Pick(const T (&table)[N], uint8_t selector) {
    return table[selector % N];
}

const ULONG kSymmetric[] = {SGD_SM1_ECB, SGD_SSF33_ECB, SGD_SM4_ECB, SGD_SM4_CBC, SGD_SM4_CFB,
                            SGD_SM4_OFB, SGD_SM4_MAC,   0x00000102,  0x00000202};

struct Key {
    emu::CEmuOsSeam* seam = nullptr;
    mass2emu::Mass2Card card;
    mass2emu::Mass2CardNode node{card};
    DEVHANDLE dev = nullptr;
    HAPPLICATION app = nullptr;
    HCONTAINER con = nullptr;
    const std::string path = "/dev/sgfuzz_telvar";

    Key() {
        seam = new emu::CEmuOsSeam();
        SetOsSeam(seam);
        seam->AddNode(path, emu::InquiryMass2(), node.Handler());
        if (SKF_ConnectDev(path.c_str(), &dev) != SAR_OK) std::abort();
        std::vector<uint8_t> block(16, 0), crypt;
        if (SKF_GenRandom(dev, block.data(), 8) != SAR_OK || !mass2emu::Sm4Ecb(card.devAuthKey, block, true, crypt) ||
            SKF_DevAuth(dev, crypt.data(), static_cast<ULONG>(crypt.size())) != SAR_OK ||
            SKF_CreateApplication(dev, "APP", kAdminPin, 10, kUserPin, 10, 0xFF, &app) != SAR_OK)
            std::abort();
        ULONG tries = 0;
        ECCPUBLICKEYBLOB ecc;
        RSAPUBLICKEYBLOB rsa;
        if (SKF_VerifyPIN(app, 1, kUserPin, &tries) != SAR_OK || SKF_CreateContainer(app, "CON", &con) != SAR_OK ||
            SKF_GenECCKeyPair(con, SGD_SM2_1, &ecc) != SAR_OK || SKF_GenRSAKeyPair(con, 1024, &rsa) != SAR_OK)
            std::abort();
    }
};

void Names(Key& key, Reader& in) {
    const uint8_t what = in.Byte();
    const std::string name = in.Name();
    switch (what % 5) {
    case 0: {
        DEVHANDLE dev = nullptr;
        if (SKF_ConnectDev(Pick(kDeviceNames, in.Byte()).c_str(), &dev) == SAR_OK) SKF_DisConnectDev(dev);
        ULONG state = 0;
        SKF_GetDevState(name.c_str(), &state);
        break;
    }
    case 1: {
        // Opening locks only an application the key has, and it has none but "APP" and the table's.
        HAPPLICATION app = nullptr;
        if (SKF_OpenApplication(key.dev, name.c_str(), &app) == SAR_OK) SKF_CloseApplication(app);
        const std::string& created = Pick(kAppNames, in.Byte());
        if (SKF_CreateApplication(key.dev, created.c_str(), kAdminPin, 3, kUserPin, 3, 0xFF, &app) == SAR_OK) {
            SKF_CloseApplication(app);
            SKF_DeleteApplication(key.dev, created.c_str());
        }
        break;
    }
    case 2: {
        HCONTAINER con = nullptr;
        if (SKF_OpenContainer(key.app, name.c_str(), &con) == SAR_OK) SKF_CloseContainer(con);
        if (name != "CON" && SKF_CreateContainer(key.app, name.c_str(), &con) == SAR_OK) {
            SKF_CloseContainer(con);
            SKF_DeleteContainer(key.app, name.c_str());
        }
        break;
    }
    default: {
        const ULONG size = in.Byte();
        if (SKF_CreateFile(key.app, name.c_str(), size, 0xFF, 0xFF) == SAR_OK) {
            const std::vector<uint8_t> data = in.Bytes(in.Byte());
            const ULONG offset = in.Byte();
            SKF_WriteFile(key.app, name.c_str(), offset, data.empty() ? nullptr : data.data(),
                          static_cast<ULONG>(data.size()));
            FILEATTRIBUTE info;
            if (SKF_GetFileInfo(key.app, name.c_str(), &info) == SAR_OK &&
                !std::memchr(info.FileName, '\0', sizeof(info.FileName)))
                std::abort();
            BYTE back[300];
            ULONG length = in.Byte();
            if (SKF_ReadFile(key.app, name.c_str(), in.Byte(), length, back, &length) == SAR_OK &&
                length > sizeof(back))
                std::abort();
            SKF_DeleteFile(key.app, name.c_str());
        } else {
            FILEATTRIBUTE info;
            SKF_GetFileInfo(key.app, name.c_str(), &info);
            SKF_DeleteFile(key.app, name.c_str());
        }
        break;
    }
    }
}

void Blobs(Key& key, Reader& in) {
    const uint8_t what = in.Byte();
    const std::vector<uint8_t> data = in.Bytes(in.Byte());
    const BYTE* p = data.empty() ? nullptr : data.data();
    const ULONG n = static_cast<ULONG>(data.size());
    std::vector<BYTE> out(1024);
    ULONG outLen = static_cast<ULONG>(out.size());
    switch (what % 6) {
    case 0: {
        const RSAPUBLICKEYBLOB pub = in.Record<RSAPUBLICKEYBLOB>();
        if (SKF_ExtRSAPubKeyOperation(key.dev, &pub, p, n, out.data(), &outLen) == SAR_OK && outLen > out.size())
            std::abort();
        SKF_RSAVerify(key.dev, &pub, p, n, out.data(), 128);
        break;
    }
    case 1: {
        const RSAPRIVATEKEYBLOB prv = in.Record<RSAPRIVATEKEYBLOB>();
        if (SKF_ExtRSAPriKeyOperation(key.dev, &prv, p, n, out.data(), &outLen) == SAR_OK && outLen > out.size())
            std::abort();
        break;
    }
    case 2: {
        const ECCPUBLICKEYBLOB pub = in.Record<ECCPUBLICKEYBLOB>();
        const ECCSIGNATUREBLOB sig = in.Record<ECCSIGNATUREBLOB>();
        SKF_ExtECCVerify(key.dev, &pub, p, n, &sig);
        SKF_ECCVerify(key.dev, &pub, p, n, &sig);
        // Room for the ciphertext of n bytes and nothing more.
        std::vector<uint8_t> cipher(offsetof(ECCCIPHERBLOB, Cipher) + n + 1);
        SKF_ExtECCEncrypt(key.dev, &pub, p, n, reinterpret_cast<ECCCIPHERBLOB*>(cipher.data()));
        break;
    }
    case 3: {
        const std::vector<uint8_t> blob = CipherBlob(in);
        const auto* cipher = reinterpret_cast<const ECCCIPHERBLOB*>(blob.data());
        if (SKF_ECCDecrypt(key.con, cipher, out.data(), &outLen) == SAR_OK && outLen > out.size()) std::abort();
        const ECCPRIVATEKEYBLOB prv = in.Record<ECCPRIVATEKEYBLOB>();
        outLen = static_cast<ULONG>(out.size());
        if (SKF_ExtECCDecrypt(key.dev, &prv, cipher, out.data(), &outLen) == SAR_OK && outLen > out.size())
            std::abort();
        break;
    }
    case 4: {
        HANDLE session = nullptr;
        if (SKF_ImportSessionKey(key.con, kSymmetric[in.Byte() % 9], p, n, &session) == SAR_OK)
            SKF_CloseHandle(session);
        const std::vector<uint8_t> encrypted = in.Bytes(in.Byte());
        SKF_ImportRSAKeyPair(key.con, kSymmetric[in.Byte() % 9], p, n, encrypted.empty() ? nullptr : encrypted.data(),
                             static_cast<ULONG>(encrypted.size()));
        break;
    }
    default: {
        // An enveloped key blob whose cipher blob holds what its CipherLen announces.
        std::vector<uint8_t> head = in.Bytes(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob));
        head.resize(offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob));
        const std::vector<uint8_t> cipher = CipherBlob(in);
        head.insert(head.end(), cipher.begin(), cipher.end());
        SKF_ImportECCKeyPair(key.con, reinterpret_cast<const ENVELOPEDKEYBLOB*>(head.data()));
        break;
    }
    }
}

void Ciphers(Key& key, Reader& in) {
    const uint8_t what = in.Byte();
    const ULONG alg = (what & 0x80) ? in.U32() : kSymmetric[what % 9];
    const std::vector<uint8_t> keyBytes = in.Bytes(16);
    BYTE value[16] = {0};
    if (!keyBytes.empty()) std::memcpy(value, keyBytes.data(), keyBytes.size());
    HANDLE hKey = nullptr;
    if (SKF_SetSymmKey(key.dev, value, alg, &hKey) != SAR_OK) return;
    const BLOCKCIPHERPARAM param = in.Record<BLOCKCIPHERPARAM>();
    const std::vector<uint8_t> data = in.Bytes(in.Byte());
    const BYTE* p = data.empty() ? nullptr : data.data();
    const ULONG n = static_cast<ULONG>(data.size());
    std::vector<BYTE> out(n + 64);
    ULONG outLen = static_cast<ULONG>(out.size());
    switch ((what >> 4) % 4) {
    case 0:
        if (SKF_EncryptInit(hKey, param) == SAR_OK && SKF_Encrypt(hKey, p, n, out.data(), &outLen) == SAR_OK &&
            outLen > out.size())
            std::abort();
        break;
    case 1:
        if (SKF_DecryptInit(hKey, param) == SAR_OK && SKF_Decrypt(hKey, p, n, out.data(), &outLen) == SAR_OK &&
            outLen > out.size())
            std::abort();
        break;
    case 2:
        if (SKF_EncryptInit(hKey, param) == SAR_OK) {
            if (SKF_EncryptUpdate(hKey, p, n, out.data(), &outLen) == SAR_OK && outLen > out.size()) std::abort();
            outLen = static_cast<ULONG>(out.size());
            if (SKF_EncryptFinal(hKey, out.data(), &outLen) == SAR_OK && outLen > out.size()) std::abort();
        }
        break;
    default: {
        HANDLE mac = nullptr;
        if (SKF_MacInit(hKey, &param, &mac) == SAR_OK) {
            if (SKF_Mac(mac, p, n, out.data(), &outLen) == SAR_OK && outLen > out.size()) std::abort();
            SKF_CloseHandle(mac);
        }
        break;
    }
    }
    SKF_CloseHandle(hKey);
}

Key* g_key = nullptr;

// At exit the handles close and the key's objects go, so that what remains is a leak.
void CloseKey() {
    SKF_CloseContainer(g_key->con);
    SKF_CloseApplication(g_key->app);
    SKF_DisConnectDev(g_key->dev);
    SetOsSeam(nullptr);
    delete g_key->seam;
    delete g_key;
}

// The prepared key, made once.
Key* TheKey() {
    static Key* key = [] {
        g_key = new Key();
        std::atexit(CloseKey);
        return g_key;
    }();
    return key;
}

// Made before the first input: the key's pairs take longer to generate than an input may.
const fuzzrun::BeforeFirstInput kReady([] { TheKey(); });

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Key* key = TheKey();
    Reader in(data, size);
    for (int i = 0; i < 4 && !in.Empty(); ++i) {
        switch (in.Byte() % 3) {
        case 0: Names(*key, in); break;
        case 1: Blobs(*key, in); break;
        default: Ciphers(*key, in); break;
        }
    }
    // What the key kept of the input goes: its record of the commands, which only tests read,
    // and the errors its card's OpenSSL calls left on this thread.
    key->seam->ClearCommands(key->path);
    key->card.received.clear();
    ERR_clear_error();
    return 0;
}
