// The Mass0 readers of card answers: the FCI of SELECT and the entries of the application
// directory on the whole input; then one command of the Mass0 command set (chosen by the first
// byte) against a key whose answers come from the rest of the input, through the family's real
// APDU exchange (each answer: one length byte, then that many bytes, status word included).
// Any result is fine except a crash, an overrun, or output that outgrows what was asked.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "algrithm/skf_blobs.h"
#include "tokenh_lib/device/ApduTransmitBase.h"
#include "tokenh_lib/device/IBehavorTransmit.h"
#include "tokenh_lib/mass0/ApduMgrMass0SM2.h"
#include "tokenh_lib/mass0/Mass0AppDirectory.h"
#include "tokenh_lib/mass0/Mass0Fci.h"
#include "tokenh_lib/mass0/UKeyMass0.h"

namespace {

class FuzzTransport : public IBehavorTransmit {
public:
    FuzzTransport(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint32_t transmit(const unsigned char*, unsigned int*, unsigned char* answer, unsigned int* answerLength) override {
        if (m_pos >= m_size) return 0xFFFFFFFF;  // the key is gone
        size_t n = m_data[m_pos++];
        if (n > m_size - m_pos) n = m_size - m_pos;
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

void ParseAnswers(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> answer(data, data + size);
    std::string name;
    unsigned int efSize = 0;
    mass0fci::ParseMF(answer, name);
    mass0fci::ParseDF(answer, name);
    mass0fci::ParseEF(answer, efSize);
    std::vector<unsigned char> dir = answer;
    for (size_t i = 0; i < kMass0AppEntries; ++i) {
        std::string entry;
        if (mass0dir::EntryName(dir, i, entry) && entry.size() > kMass0AppNameMax) __builtin_trap();
    }
    const int free = mass0dir::FirstFree(dir);
    if (free >= 0) mass0dir::WriteName(dir, static_cast<size_t>(free), "fuzzed-name-too-long");
    if (dir.size() != answer.size()) __builtin_trap();
}

// A record with room for `plain` bytes of ciphertext and nothing more, so that an overrun shows.
struct CipherRoom {
    explicit CipherRoom(size_t plain) : bytes(offsetof(Struct_ECCCIPHERBLOB, Cipher) + plain) {}
    Struct_ECCCIPHERBLOB* get() { return reinterpret_cast<Struct_ECCCIPHERBLOB*>(bytes.data()); }
    std::vector<unsigned char> bytes;
};

void RunCommand(uint8_t which, CApduMass0ZQW& mass) {
    std::vector<unsigned char> out;
    const std::vector<unsigned char> block(128, 0x42);
    switch (which % 10) {
    case 0: {
        std::string name;
        unsigned int size = 0;
        mass.SelectMF(name);
        mass.SelectDF(0x4F01, name);
        mass.SelectEF(0x4D00, &size);
        break;
    }
    case 1:
        if (mass.BinaryRead(300, out, NORMAL) == 0 && out.size() != 300) __builtin_trap();
        if (out.size() > 300) __builtin_trap();
        break;
    case 2: {
        unsigned int left = 99, max = 99;
        if (mass.PINRetryCount(1, &left, &max) == 0 && (left > 15 || max > 15)) __builtin_trap();
        break;
    }
    case 3: {
        CipherRoom room(16);
        if (CApduMgrMass0SM2::SM2_Encrypt(&mass, 0x0402, block.data(), 16, room.get()) == 0 &&
            room.get()->CipherLen != 16)
            __builtin_trap();
        break;
    }
    case 4: {
        Struct_ECCPUBLICKEYBLOB pub{};
        pub.BitLen = 256;
        CipherRoom room(16);
        if (mass.SM2_Encrypt(&pub, block.data(), 16, room.get()) == 0 && room.get()->CipherLen != 16) __builtin_trap();
        break;
    }
    case 5: {
        CipherRoom room(16);
        room.get()->CipherLen = 16;
        std::vector<unsigned char> plain(16);
        CApduMgrMass0SM2::SM2_Decrypt(&mass, 0x0401, room.get(), plain.data());
        Struct_ECCPRIVATEKEYBLOB priv{};
        priv.BitLen = 256;
        mass.SM2_Decrypt(&priv, room.get(), plain.data());
        break;
    }
    case 6:
        if (mass.RSA_Decrypt_1024(0x0201, block.data(), 128, out) == 0 && out.size() != 128) __builtin_trap();
        if (out.size() > 128) __builtin_trap();
        break;
    case 7: {
        char names[32];
        unsigned int size = sizeof(names);
        if (mass.EnumApp(names, &size) == 0 && (size > sizeof(names) || names[size - 1] != '\0')) __builtin_trap();
        break;
    }
    case 8:
        mass.CreateApp("APP", "12345678", 6, "87654321", 6, 0);
        mass.DeleteApp("APP");
        break;
    case 9: {
        Struct_ECCSIGNATUREBLOB sig{};
        CApduMgrMass0SM2::SM2_Sign(&mass, 0x0401, block.data(), 32, &sig);
        Struct_ECCPUBLICKEYBLOB pub{};
        CApduMgrMass0SM2::SM2_Export(&mass, 0x0402, 64, &pub);
        mass.WriteLabel("a label");
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParseAnswers(data, size);
    if (size < 1) return 0;
    auto* device = new CUKeyMass0ZQWZQW();
    device->AddRef();
    device->SetTransmit(new FuzzTransport(data + 1, size - 1));
    device->SetApduTransmit(new CApduTransmitBase());
    RunCommand(data[0], *device->GetApduMass0());
    device->Release();
    return 0;
}
