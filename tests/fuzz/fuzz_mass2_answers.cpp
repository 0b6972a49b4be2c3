// The Mass2 command set against a key whose answers come from the fuzzer, through the family's
// real APDU exchange: each exchange takes the next answer from the input (two length bytes,
// big-endian, then that many bytes, status word included). Any result is fine except a crash,
// an overrun, or output that outgrows what a command may hand back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tokenh_lib/device/ApduTransmitBase.h"
#include "tokenh_lib/device/DevInfo.h"
#include "tokenh_lib/device/IBehavorTransmit.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/ApduTransmitMass2.h"
#include "tokenh_lib/mass2/UKeyMass2.h"

namespace {

// Hands out the fuzzer's answers one frame at a time; the command bytes and the command length are
// never read, so every exchange succeeds or fails only by what the input holds.
class FuzzTransport : public IBehavorTransmit {
public:
    // The input is not copied: it must outlive the transport, and reading starts at its first
    // byte.
    FuzzTransport(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint32_t transmit(const unsigned char*, unsigned int*, unsigned char* answer, unsigned int* answerLength) override {
        // The read position never passes the end, so this difference cannot wrap; with fewer than
        // two bytes left every later exchange fails the same way.
        if (m_size - m_pos < 2) return 0xFFFFFFFF;  // the key is gone
        // Big-endian length: the bytes 0x01 0x2C ask for an answer of 300 bytes.
        size_t n = static_cast<size_t>(m_data[m_pos] << 8 | m_data[m_pos + 1]);
        m_pos += 2;
        // A length past the input is cut to what remains: with 5 bytes left, a length of 300 gives
        // a 5-byte answer.
        if (n > m_size - m_pos) n = m_size - m_pos;
        // The length bytes are already consumed here, so the refused answer's bytes are read as
        // the next frame.
        if (n > *answerLength) return 0x0A000020;
        std::memcpy(answer, m_data + m_pos, n);
        m_pos += n;
        *answerLength = static_cast<unsigned int>(n);
        return 0;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the command and the rest are the answers, so an empty input runs
    // nothing.
    if (size < 1) return 0;
    CUKeyMass2* device = new CUKeyMass2();
    // This reference is given back by the Release at the end.
    device->AddRef();
    device->SetTransmit(new FuzzTransport(data + 1, size - 1));
    device->SetApduTransmit(new CApduTransmitMass2());
    CApduMgrMass2 mgr;
    // The manager sends its commands through this device, and so through the transport above.
    mgr.m_device = device;
    std::vector<unsigned char> out;
    // RSA and SM2 keys of the host's, as the commands take them.
    Struct_RSAPUBLICKEYBLOB rsa;
    std::memset(&rsa, 0, sizeof(rsa));
    rsa.AlgID = 0x00010000;
    rsa.BitLen = 1024;
    // The modulus fills bytes 128 to 255 of the array, for a 1024-bit key.
    std::memset(rsa.Modulus + 128, 0xC5, 128);
    // The exponent bytes 00 01 00 01 read as 65537.
    rsa.PublicExponent[1] = rsa.PublicExponent[3] = 1;
    Struct_ECCPUBLICKEYBLOB ecc;
    std::memset(&ecc, 0, sizeof(ecc));
    ecc.BitLen = 256;
    // Each 256-bit coordinate fills the upper 32 bytes of its array.
    std::memset(ecc.XCoordinate + 32, 0x5C, 32);
    std::memset(ecc.YCoordinate + 32, 0x3A, 32);
    // A cipher blob of 164 + 16 bytes, and its guard.
    std::vector<unsigned char> blobBytes(164 + 16 + 8, 0);
    auto* blob = reinterpret_cast<Struct_ECCCIPHERBLOB*>(blobBytes.data());
    blob->CipherLen = 16;
    const size_t blobSize = 164 + 16;
    Struct_ECCPRIVATEKEYBLOB prv;
    std::memset(&prv, 0, sizeof(prv));
    prv.BitLen = 256;
    const unsigned char id[16] = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};
    // Bytes from 23 upward wrap around: 47 gives 23, the default case.
    switch (data[0] % 24) {
    case 0: {
        std::vector<unsigned char> label;
        device->LoadDeviceInfo(label);
        // A success or failure alike must leave the label within 32 bytes.
        if (label.size() > 32) __builtin_trap();
        break;
    }
    case 1: {
        unsigned char m = 0, r = 0, d = 0;
        mgr.GetPinInfo(1, 1, &m, &r, &d);
        break;
    }
    case 2: {
        char names[16];
        unsigned int len = sizeof(names);
        mgr.EnumApplication(names, &len);
        break;
    }
    case 3: {
        Struct_cosAPPLICATIONINFO_status st;
        mgr.OpenApplication("app", &st);
        break;
    }
    case 4: {
        Struct_FILEATTRIBUTE a;
        std::memset(&a, 0, sizeof(a));
        mgr.GetFileInfo(1, "a-file-name-of-thirty-one-chars", &a);
        // The name given has 31 characters, so the 32nd byte must still be the terminator after
        // the call.
        if (a.FileName[31] != '\0') __builtin_trap();
        break;
    }
    case 5: {
        Struct_cosCONTAINERINFO_status st;
        mgr.GetContainerInfo(1, "con", &st);
        break;
    }
    case 6: {
        mgr.ExportCertificate(1, 2, 1, out);
        // Every answer comes from the input, so an output longer than the whole input was made up
        // past what the card sent.
        if (out.size() > size) __builtin_trap();
        break;
    }
    case 7: {
        uint16_t id = 0;
        mgr.CreateContainer(1, "con", &id);
        uint32_t key = 0;
        const unsigned char k[16] = {0};
        mgr.ImportSessionKey(0x401, k, 16, &key);
        break;
    }
    case 8: {
        unsigned int tries = 0;
        mgr.VerifyPin(1, 1, "12345678", &tries);
        break;
    }
    case 9: {
        unsigned int tries = 0;
        mgr.ChangePin(1, 1, "12345678", "87654321", &tries);
        break;
    }
    case 10: {
        mgr.ReadFile(1, 0, 300, "f", out);
        mgr.Digest(reinterpret_cast<const unsigned char*>("abc"), 3, out);
        break;
    }
    case 11: {
        const unsigned char key[16] = {1};
        mgr.DevAuth1(0, key, 16);
        mgr.ChangeDevAuthKey1(0, key, 16);
        break;
    }
    case 12: {
        Struct_RSAPUBLICKEYBLOB generated;
        std::memset(&generated, 0, sizeof(generated));
        // Only a reported success is held to the asked-for length.
        if (mgr.GenRSAKeyPair(1, 2, 1024, &generated) == 0 && generated.BitLen != 1024) __builtin_trap();
        break;
    }
    case 13: {
        uint32_t keyId = 0;
        mgr.RSAExportSessionKey(1, 2, 0x401, &rsa, &keyId, out);
        // The key identifier is held to 16 bits and the exported key to 128 bytes.
        if (out.size() > 128 || keyId > 0xFFFF) __builtin_trap();
        break;
    }
    case 14: {
        const unsigned char block[128] = {0};
        mgr.ExtRSAPubKeyOperation(&rsa, block, sizeof(block), out);
        mgr.RSAExportSessionKeyEx(1, 2, 3, &rsa, out);
        if (out.size() > 256) __builtin_trap();
        break;
    }
    case 15: {
        const unsigned char block[128] = {0};
        mgr.RSASignData(1, 2, 2, 0, block, sizeof(block), out);
        mgr.RSAVerify(2, 0, &rsa, block, 35, block, sizeof(block));
        break;
    }
    case 16: {
        Struct_ECCSIGNATUREBLOB sig;
        const unsigned char digest[32] = {0};
        mgr.ECCSignData(1, 2, 2, nullptr, 0, digest, sizeof(digest), &sig);
        mgr.ECCSignData(1, 2, 1, id, sizeof(id), digest, sizeof(digest), &sig);
        break;
    }
    case 17: {
        mgr.ECCDecrypt(1, 2, blob, blobSize, out);
        mgr.ExtECCDecrypt(&prv, blob, blobSize, out);
        if (out.size() > size) __builtin_trap();
        break;
    }
    case 18: {
        uint32_t keyId = 0;
        mgr.ECCExportSessionKey(1, 2, &ecc, 0x401, &keyId, out);
        // The exported blob may add at most 164 bytes of header to what the answers supplied.
        if (out.size() > 164 + size || keyId > 0xFFFF) __builtin_trap();
        mgr.ECCExportSessionKeyEx(1, 2, &ecc, 3, out);
        break;
    }
    case 19: {
        // The device operation writes the card's ciphertext into a blob with room for 16.
        const unsigned char plain[16] = {0};
        // SM2_Encrypt is given a blob whose CipherLen is 16; whatever the answers hold, the guard
        // bytes after it must stay zero.
        device->GetApdu()->SM2_Encrypt(&ecc, plain, sizeof(plain), blob);
        for (size_t i = blobSize; i < blobBytes.size(); ++i)
            if (blobBytes[i] != 0) __builtin_trap();
        break;
    }
    case 20: {
        Struct_ECCPUBLICKEYBLOB temp;
        uint32_t handle = 0;
        mgr.GenerateAgreementDataWithECC(1, 2, 0x401, id, sizeof(id), &temp, &handle);
        break;
    }
    case 21: {
        Struct_ECCPUBLICKEYBLOB temp;
        uint32_t keyId = 0;
        mgr.GenerateAgreementDataAndKeyWithECC(1, 2, 0x401, &ecc, &ecc, id, sizeof(id), id, sizeof(id), &temp, &keyId);
        mgr.GenerateAgreementKeyWithECC(1, 2, 7, &ecc, &ecc, id, sizeof(id), &keyId);
        break;
    }
    case 22: {
        Struct_ECCPUBLICKEYBLOB generated;
        std::memset(&generated, 0, sizeof(generated));
        mgr.GenECCKeyPair(1, 2, 256, &generated);
        mgr.ExtECCEncrypt(&ecc, id, sizeof(id), out);
        if (out.size() > 164 + size) __builtin_trap();
        break;
    }
    default: {
        // The device command set: its information record, random numbers in pieces, and an
        // SM2 decryption whose plaintext must not outgrow the blob's cipher.
        Struct_DEVINFO info;
        device->GetApdu()->GetDeviceInfo(&info);
        // Asks for 500 random bytes; the out-of-range check below holds even when the answers run
        // short.
        device->GetApdu()->GenRandom(500, out);
        if (out.size() > 500) __builtin_trap();
        unsigned char plain[16 + 8] = {0};
        // The blob's cipher is 16 bytes, so the plaintext may fill only the first 16 of these 24.
        device->GetApdu()->SM2_Decrypt(&prv, blob, plain);
        for (size_t i = 16; i < sizeof(plain); ++i)
            if (plain[i] != 0) __builtin_trap();
        break;
    }
    }
    // The device is released once, which balances the AddRef above.
    device->Release();
    return 0;
}
