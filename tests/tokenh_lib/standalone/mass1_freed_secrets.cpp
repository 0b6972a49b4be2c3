// The Mass1 command layer overwrites what it held of a secret before the heap gets it back: the
// PIN-change command text, the key values read from the settings, the answer an exchange
// gathers from several pieces. Every block freed while a check runs is searched for the secret
// (secret_watch.h); a hit is a copy left behind.
// The key is a scripted context answering from static storage, so that only the host's own
// blocks are searched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "emu/mass1/Mass1CardCrypto.h"
#include "secret_watch.h"
#include "test_hex.h"
#include "tokenh_lib/device/ApduContext.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1PIN.h"
#include "util/ErrorCodes.h"

using secretwatch::Bytes;
using secretwatch::FreedCopies;

namespace {

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

const unsigned char kChallenge[8] = {0x31, 0x41, 0x59, 0x26, 0x53, 0x58, 0x97, 0x93};
// A record read that the key hands out in two pieces: 40 bytes announced by 61 3C, then 60.
const unsigned char kMarker[16] = {0xC3, 0x5A, 0x17, 0xE9, 0x02, 0x7B, 0xD4, 0x66,
                                   0x81, 0x3F, 0xAA, 0x49, 0x10, 0xEE, 0x5C, 0x93};

// A key that answers from static storage: GET CHALLENGE with the fixed challenge, the read of
// short identifier 1 in two chained pieces, everything else with 90 00.
class ScriptedKey : public ApduContext {
public:
    uint32_t transmit(const unsigned char* command, unsigned int* commandLength, unsigned char* answer,
                      unsigned int* answerLength) override {
        unsigned int n = 0;
        if (*commandLength == 5 && command[1] == 0x84) {
            n = command[4];
            std::memcpy(answer, kChallenge, n);
        } else if (*commandLength == 5 && command[1] == 0xB0) {
            n = 40;
            std::memset(answer, 0x11, n);
            std::memcpy(answer + 10, kMarker, sizeof(kMarker));
            answer[n++] = 0x61;
            answer[n++] = 0x3C;
            *answerLength = n;
            return 0;
        } else if (*commandLength == 5 && command[1] == 0xC0) {
            n = command[4];
            std::memset(answer, 0x22, n);
        }
        answer[n++] = 0x90;
        answer[n++] = 0x00;
        *answerLength = n;
        return 0;
    }
};

TEST(Mass1FreedSecrets, PinChangeTextIsWiped) {
    ScriptedKey key;
    const std::string oldPin = "11223344", newPin = "q7#pZ9!x";
    // The new PIN's key enciphered under the old PIN's key, as hex text: the command carries it.
    Bytes oldKey(oldPin.begin(), oldPin.end()), newKey(newPin.begin(), newPin.end()), crypt;
    oldKey.resize(16, 0xFF);
    newKey.resize(16, 0xFF);
    ASSERT_TRUE(mass1emu::Des3Ecb(oldKey, newKey, true, crypt));
    const std::vector<Bytes> secrets = {Text(testhex::ToUpperHex(crypt)), Text(testhex::ToUpperHex(newKey))};
    Bytes oldBytes(oldPin.begin(), oldPin.end()), newBytes(newPin.begin(), newPin.end());
    _DATA_BLOB o{8, oldBytes.data()}, n{8, newBytes.data()};
    EXPECT_EQ(0u, FreedCopies(secrets, [&] { EXPECT_EQ(0u, CApduMgrMass1PIN().PinChange(&key, 1, &o, &n)); }));
}

TEST(Mass1FreedSecrets, KeyWriteKeyFromTheSettingsIsWiped) {
    ScriptedKey key;
    const std::string keyHex = "3B90F61A24C8E5D7109BF3A6C2E48D05";  // the default key-write key
    const std::vector<Bytes> secrets = {testhex::FromHex(keyHex), Text(keyHex)};
    const BYTE value[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    EXPECT_EQ(0u, FreedCopies(secrets,
                              [&] { EXPECT_EQ(0u, CApduMgrMass1::KeyWrite(&key, 0x84, 0x39, 0x01, value, 16, "")); }));
}

TEST(Mass1FreedSecrets, ChainedAnswerIsGatheredWithoutCopies) {
    ScriptedKey key;
    const std::vector<Bytes> secrets = {Bytes(kMarker, kMarker + sizeof(kMarker))};
    unsigned char out[512];
    unsigned int len = sizeof(out);
    EXPECT_EQ(0u,
              FreedCopies(secrets, [&] { EXPECT_EQ(0u, CApduMgrMass1::TK_DevApdu(&key, "00B0C10064", out, &len)); }));
    ASSERT_EQ(100u, len);
    EXPECT_EQ(0, std::memcmp(out + 10, kMarker, sizeof(kMarker)));
}

}  // namespace
