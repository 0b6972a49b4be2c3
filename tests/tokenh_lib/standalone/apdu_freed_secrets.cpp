// The APDU exchange overwrites what it held of a command and of an answer before the heap gets it
// back: the device's transmit, the status-word loop with its resends and GET RESPONSE chains, and
// the exchanger's calls. Every block freed while a check runs is searched for the
// secrets (secret_watch.h); a hit is a copy left behind. The
// key is a transport answering from static storage, so that only the host's own blocks are
// searched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "secret_watch.h"
#include "tokenh_lib/device_fixture.h"

using secretwatch::Bytes;
using secretwatch::FreedCopies;

namespace {

// A PIN the command carries, and two parts of a key value the answer brings back.
const unsigned char kPin[8] = {'q', '7', '#', 'p', 'Z', '9', '!', 'x'};
const unsigned char kFirst[16] = {0xC3, 0x5A, 0x17, 0xE9, 0x02, 0x7B, 0xD4, 0x66,
                                  0x81, 0x3F, 0xAA, 0x49, 0x10, 0xEE, 0x5C, 0x93};
const unsigned char kSecond[16] = {0x6D, 0x20, 0xB8, 0x4F, 0x93, 0x1C, 0xE7, 0x05,
                                   0x5E, 0xA2, 0x39, 0xD6, 0x74, 0x0B, 0xC8, 0x1A};

// A key answering from static storage. A VERIFY (INS 20) gets 90 00. A READ BINARY (INS B0)
// first gets 6C 28 (resend with Le 40), then 40 bytes holding kFirst and 61 3C; the GET RESPONSE
// that follows gets 60 bytes holding kSecond and 90 00.
class StaticKey : public IBehavorTransmit {
public:
    uint32_t transmit(const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                      unsigned int* answerLength) override {
        unsigned int n = 0;
        auto put = [&](const unsigned char* p, size_t len) {
            std::memcpy(answer + n, p, len);
            n += static_cast<unsigned int>(len);
        };
        if (*apduLength == 5 && apdu[1] == 0xB0 && apdu[4] != 0x28) {
            const unsigned char sw[2] = {0x6C, 0x28};
            put(sw, 2);
        } else if (*apduLength == 5 && apdu[1] == 0xB0) {
            std::memset(answer, 0x11, 40);
            std::memcpy(answer + 10, kFirst, sizeof(kFirst));
            n = 40;
            const unsigned char sw[2] = {0x61, 0x3C};
            put(sw, 2);
        } else if (*apduLength == 5 && apdu[1] == 0xC0) {
            std::memset(answer, 0x22, 60);
            std::memcpy(answer + 30, kSecond, sizeof(kSecond));
            n = 60;
            const unsigned char sw[2] = {0x90, 0x00};
            put(sw, 2);
        } else {
            const unsigned char sw[2] = {0x90, 0x00};
            put(sw, 2);
        }
        *answerLength = n;
        return 0;
    }
};

class ApduFreedSecrets : public ::testing::Test {
protected:
    ApduFreedSecrets() : device(new testdev::TestDevice("apdu-secrets")) { device->SetTransmit(new StaticKey()); }
    ~ApduFreedSecrets() override { delete device; }
    testdev::TestDevice* device;
};

TEST_F(ApduFreedSecrets, CommandCarryingAPinIsWiped) {
    Bytes verify = {0x00, 0x20, 0x00, 0x01, 0x08};
    verify.insert(verify.end(), kPin, kPin + sizeof(kPin));
    const std::vector<Bytes> secrets = {Bytes(kPin, kPin + sizeof(kPin))};
    EXPECT_EQ(0u, FreedCopies(secrets, [&] { EXPECT_EQ(0u, device->Transmit_Apdu(verify)); }));
}

TEST_F(ApduFreedSecrets, AnswerGatheredFromResendAndGetResponseIsWiped) {
    Bytes read = {0x00, 0xB0, 0x00, 0x00, 0x00};
    Bytes answer;
    answer.reserve(256);  // the caller's own vector does not grow while the secrets are watched
    const std::vector<Bytes> secrets = {Bytes(kFirst, kFirst + sizeof(kFirst)),
                                        Bytes(kSecond, kSecond + sizeof(kSecond))};
    EXPECT_EQ(0u, FreedCopies(secrets, [&] { EXPECT_EQ(0u, device->Transmit_Apdu(read, answer)); }));
    ASSERT_EQ(100u, answer.size());
    EXPECT_EQ(0, std::memcmp(answer.data() + 10, kFirst, sizeof(kFirst)));
    EXPECT_EQ(0, std::memcmp(answer.data() + 70, kSecond, sizeof(kSecond)));
}

TEST_F(ApduFreedSecrets, SizeQueryAndDroppedAnswersAreWiped) {
    const std::vector<Bytes> secrets = {Bytes(kFirst, kFirst + sizeof(kFirst)),
                                        Bytes(kSecond, kSecond + sizeof(kSecond))};
    EXPECT_EQ(0u, FreedCopies(secrets, [&] {
                  Bytes read = {0x00, 0xB0, 0x00, 0x00, 0x28};
                  EXPECT_EQ(0u, device->Transmit_Apdu(read));
                  const unsigned char getResponse[5] = {0x00, 0xC0, 0x00, 0x00, 0x3C};
                  unsigned int length = sizeof(getResponse), answerLength = 0;
                  EXPECT_EQ(0u, device->PerformTransmit(getResponse, &length, nullptr, &answerLength));
                  EXPECT_EQ(62u, answerLength);
              }));
}

}  // namespace
