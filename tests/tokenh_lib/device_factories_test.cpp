// The session-key factory of Mass2 devices refuses ciphers the card does not hold.
#include <gtest/gtest.h>

#include "tokenh_lib/factory/DeviceFactories.h"
#include "tokenh_lib/mass2/DeviceFactoriesMass2.h"

namespace {

TEST(FactoryKeySymmMass2, RefusesCipherClassesOtherThanSm1AndSm4) {
    const unsigned char key[16] = {};
    struct Case {
        unsigned int algorithmId;
        bool offered;
    } const kCases[] = {
        {0x00000101, true},                        // SM1 ECB
        {0x00000102, true},                        // SM1 CBC
        {0x00000401, true},                        // SM4 ECB
        {0x00000410, true},                        // SM4 MAC
        {0x00000201, false},                       // SSF33 ECB
        {0x00000001, false},                       // no cipher class
        {0x00000501, false}, {0x00010000, false},  // RSA
    };
    for (const Case& c : kCases) {
        FactoryKeySymmMass2 factory(nullptr);
        EXPECT_EQ(factory.GetLastError(), 0u);
        EXPECT_EQ(FactoryKeySymmMass2::OffersAlgorithm(c.algorithmId), c.offered) << std::hex << c.algorithmId;
        EXPECT_EQ(factory.Create(key, c.algorithmId), nullptr) << std::hex << c.algorithmId;
        EXPECT_EQ(factory.Create(c.algorithmId), nullptr) << std::hex << c.algorithmId;
        // Offered classes go on to the device (here none, so nothing is made); a refused class is
        // kept as not supported.
        EXPECT_EQ(factory.GetLastError() == 0x0A000003u, !c.offered) << std::hex << c.algorithmId;
    }
}

}  // namespace
