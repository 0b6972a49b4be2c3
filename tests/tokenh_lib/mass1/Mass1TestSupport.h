#pragma once
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "emu/mass1/Mass1Card.h"
#include "emu/mass1/Mass1CardCrypto.h"
#include "test_hex.h"
#include "tokenh_lib/device/ApduContext.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1Device.h"

// The APDUs an emulated card received since the last call, as upper-case hex; the card's record
// is emptied.
inline std::vector<std::string> TakeReceivedApdus(mass1emu::Mass1Card& card) {
    std::vector<std::string> s;
    for (auto& a : card.received) s.push_back(testhex::ToUpperHex(a));
    card.received.clear();
    return s;
}

// An answer filter by which the card refuses a deletion it refuses (6982) with `refusal` instead.
inline emu::AnswerFilter DeletionRefusedWith(uint16_t refusal) {
    return [refusal](const std::vector<uint8_t>& apdu, std::vector<uint8_t> answer) {
        if (apdu.size() > 1 && apdu[1] == 0xEE && answer.size() >= 2 && answer[answer.size() - 2] == 0x69 &&
            answer.back() == 0x82) {
            answer[answer.size() - 2] = static_cast<uint8_t>(refusal >> 8);
            answer.back() = static_cast<uint8_t>(refusal);
        }
        return answer;
    };
}

// Carries APDUs to an emulated Mass1 key in the family's frame ('C', big-endian length, APDU;
// answer 'R', length, data and status word), standing in for the device object.
class EmuMass1Context : public ApduContext {
public:
    mass1emu::Mass1Card card;
    uint32_t failWith = 0;  // a transport failure for every exchange while non-zero

    uint32_t transmit(const unsigned char* command, unsigned int* commandLength, unsigned char* answer,
                      unsigned int* answerLength) override {
        if (failWith) return failWith;
        mass1emu::Bytes frame(3 + *commandLength);
        frame[0] = 'C';
        frame[1] = static_cast<uint8_t>(*commandLength >> 8);
        frame[2] = static_cast<uint8_t>(*commandLength);
        std::memcpy(frame.data() + 3, command, *commandLength);
        mass1emu::Bytes out = card.ProcessFrame(frame);
        size_t n = static_cast<size_t>(out[1] << 8 | out[2]);
        if (n > *answerLength) return 0x0A000020;
        std::memcpy(answer, out.data() + 3, n);
        *answerLength = static_cast<unsigned int>(n);
        return 0;
    }

    // The APDUs the card received since the last call, as upper-case hex.
    std::vector<std::string> Sent() { return TakeReceivedApdus(card); }
    static std::string Hex(const std::vector<uint8_t>& b) { return testhex::ToUpperHex(b); }
};

inline std::vector<unsigned char> Unhex(const std::string& h) { return testhex::FromHex(h); }

// The value of a key in a directory of the emulated key (the master file for null); empty, with a
// failure, when the directory or the key is missing.
inline std::vector<uint8_t> KeyValueOf(const mass1emu::Mass1Card& card, const mass1emu::File* dir, uint8_t type,
                                       uint8_t id) {
    const mass1emu::Key* k = card.FindKey(const_cast<mass1emu::File*>(dir ? dir : card.mf()), type, id);
    if (!k) {
        ADD_FAILURE() << "no key " << int(type) << "/" << int(id);
        return {};
    }
    return k->value;
}

// The default device-authentication key of an initialised key.
constexpr char kMass1DevAuthKey[] = "7A3C09E5B1D84F26C0E5A97B3D1842F6";

// Device authentication as the key's owner does it before creating or deleting applications:
// the key's challenge enciphered (OpenSSL) under the device-authentication key.
inline ULONG DevAuthenticate(ApduContext& ctx, const std::string& keyHex = kMass1DevAuthKey) {
    unsigned char challenge[8];
    _DATA_BLOB b{8, challenge};
    ULONG rc = CApduMgrMass1::GetChallenge(&ctx, 8, &b);
    if (rc != 0) return rc;
    std::vector<unsigned char> crypt;
    if (!mass1emu::Des3Ecb(testhex::FromHex(keyHex), std::vector<unsigned char>(challenge, challenge + 8), true, crypt))
        return 0x0A000001;
    ULONG r = CApduMgrMass1::SelectFile(&ctx, kMass1MfId);
    return r ? r : CApduMgrMass1::ExternalAuthentication(&ctx, 0x01, crypt);
}

// The same through the device, as a program's SKF_DevAuth does it: the owner's log-in of this
// process, which the operations that write keys under the library's key-write key (the creation of
// an application, a new device key) ask for besides the key's state.
inline ULONG DevAuthenticate(CUKeyBase& device, const std::string& keyHex = kMass1DevAuthKey) {
    std::vector<unsigned char> challenge;
    if (ULONG rc = device.PerformGenRandom(8, challenge)) return rc;
    std::vector<unsigned char> crypt;
    if (!mass1emu::Des3Ecb(testhex::FromHex(keyHex), challenge, true, crypt)) return 0x0A000001;
    return device.PerformDevAuth(crypt.data(), static_cast<unsigned int>(crypt.size()));
}

// An initialised emulated key, with its owner authenticated.
inline void InitKey(EmuMass1Context& ctx) {
    Struct_VERSION hw{0, 1}, fw{0, 0};
    ASSERT_EQ(0u, CApduMgrMass1Device::InitDev(&ctx, hw, fw, "SN0001", nullptr));
    ASSERT_EQ(0u, DevAuthenticate(ctx));
}
