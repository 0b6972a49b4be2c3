// The Mass2 family end to end: a device name carrying the family keyword becomes a connected
// device object whose device operations (the Mass2 device command set) and card commands reach
// the emulated card on an emulated SCSI-generic node.
#include <gtest/gtest.h>

#include <openssl/rsa.h>

#include "algrithm/Pkcs1Format.h"
#include "algrithm/RSASoft.h"
#include "emu/mass2/Mass2CardCrypto.h"
#include "tests/tokenh_lib/mass1/Mass1KeyTestSupport.h"
#include "tests/tokenh_lib/mass2/Mass2TestSupport.h"
#include "tokenh_lib/device/DevInfo.h"
#include "tokenh_lib/factory/DeviceFactories.h"
#include "tokenh_lib/mass2/ApduTransmitMass2.h"
#include "tokenh_lib/mass2/DeviceFactoriesMass2.h"

namespace {

using mass1keytest::Pkey;
using mass2test::Bytes;
using mass2test::Hex;
using mass2test::Unhex;

// The emulated node is registered under this path, and CUKeyBase::createInstance is handed the
// same string, so the family is chosen from the name alone.
const char kName[] = "/dev/telvar0";

// Each test starts with a device that is already connected to a fresh emulated card. TearDown
// releases the reference that Connect took.
class Mass2Device : public ::testing::Test {
protected:
    void SetUp() override {
        // The node has to exist before Connect, because createInstance and Connect reach the card
        // through the seam by this name.
        seam->AddNode(kName, emu::InquiryMass2(), node.Handler());
        Connect();
    }
    void TearDown() override { Drop(); }

    // Connect and Drop are also called mid-test (see the random cases), so a test can reconnect
    // after changing card settings that are read at connection time.
    void Connect() {
        // The new object is checked for null before AddRef, so a name the factory does not
        // recognise fails the test instead of crashing it.
        device = CUKeyBase::createInstance(kName);
        ASSERT_NE(nullptr, device);
        device->AddRef();
        ASSERT_EQ(0u, device->Connect());
        // The APDU manager is pointed at the same connected device, so tests can issue card
        // commands directly alongside the device operations.
        mgr.m_device = device;
        // The commands sent during connection are discarded, so every test sees only the commands
        // it caused itself.
        card.received.clear();
    }
    void Drop() {
        // The pointer is nulled after Release, so a second Drop (a loop's Drop followed by
        // TearDown) does nothing.
        if (device) device->Release();
        device = nullptr;
    }

    // Device authentication as a caller does it: a card random enciphered under the device key.
    uint32_t Authenticate(const Bytes& key) {
        // A failing GET RANDOM ends the attempt with its own code; PerformDevAuth is then never
        // called.
        Bytes random;
        if (uint32_t rc = device->PerformGenRandom(8, random)) return rc;
        // The 8-byte random goes into the front of a 16-byte zero block, which is exactly one SM4
        // block, and that block is enciphered in ECB mode.
        Bytes block(16, 0), value;
        std::copy(random.begin(), random.end(), block.begin());
        mass2emu::Sm4Ecb(key, block, true, value);
        return device->PerformDevAuth(value.data(), 16);
    }

    // The Le of every GET RANDOM the card received since the last call.
    std::vector<unsigned> RandomRequests() {
        // Only 7-byte commands with INS 0x50 count. Le is big-endian in bytes 5 and 6, so a
        // command ending 00 F0 is recorded as 240.
        std::vector<unsigned> lengths;
        for (const auto& a : card.received)
            if (a.size() == 7 && a[1] == 0x50) lengths.push_back(static_cast<unsigned>(a[5] << 8 | a[6]));
        // Clearing the record means each call reports only the requests made since the previous
        // call.
        card.received.clear();
        return lengths;
    }

    // The seam is declared first and destroyed last, so it outlives the card, the node and the
    // device that use it.
    emu::ScopedEmuSeam seam;
    mass2emu::Mass2Card card;
    // The node is brace-initialised from card, so card must stay declared before it.
    mass2emu::Mass2CardNode node{card};
    CUKeyBase* device = nullptr;
    CApduMgrMass2 mgr;
};

TEST_F(Mass2Device, KeywordSelectsTheFamilyAndConnects) {
    // The factory must hand back the Mass2 class itself, not just some CUKeyBase.
    auto* mass2 = dynamic_cast<CUKeyMass2*>(device);
    ASSERT_NE(nullptr, mass2);
    std::vector<unsigned char> label;
    device->GetLabel(label);
    EXPECT_EQ("Mass2 emulated", std::string(label.begin(), label.end()));
    EXPECT_STREQ("M2EMU0001", mass2->GetSerailNumber());
    const UKeyVersion v = device->GetVersion();
    EXPECT_EQ(1, v.hwMajor);
    EXPECT_EQ(4, v.fwMinor);
    // The APDU layer must point back at this same device object.
    EXPECT_EQ(device, mass2->GetApdu()->GetUKey());
    EXPECT_NE(nullptr, dynamic_cast<CApduTransmitMass2*>(device->GetApduTransmit()));
    auto* keys = dynamic_cast<FactoryKeySymmMass2*>(device->GetFactoryKeySymm());
    ASSERT_NE(nullptr, keys);
    EXPECT_EQ(0u, keys->GetLastError());
    EXPECT_NE(nullptr, dynamic_cast<FactoryHashMass2*>(device->GetFactoryHash()));
    // Rejected counts commands the node refused; zero means every command in connection and setup
    // had a form the node accepts.
    EXPECT_EQ(0, node.Rejected());
}

TEST_F(Mass2Device, DeviceInformationFromTheCardRecord) {
    Struct_DEVINFO info;
    // Filling with 0xEE makes any byte the call leaves unset show up in the comparisons below.
    std::memset(&info, 0xEE, sizeof(info));
    ASSERT_EQ(0u, device->PerformGetDeviceInfo(&info));
    const Bytes record = card.DevInfoRecord();
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&info);
    // Record bytes 2 and 3 become the first two bytes of the structure unchanged.
    EXPECT_EQ(Hex(Bytes(record.begin() + 2, record.begin() + 4)), Hex(Bytes(raw, raw + 2)));
    // The texts as the card sends them, but the label: the blanks it pads it with become NULs.
    Bytes texts(record.begin() + 4, record.begin() + 200);
    // Indices 128..159 of the texts are the 32-byte label. The loop walks back from the end while
    // it sees blanks and stops at 128, so an all-blank label becomes all NULs without leaving the
    // field.
    for (size_t i = 159; i >= 128 && texts[i] == ' '; --i) texts[i] = 0;
    EXPECT_EQ(Hex(texts), Hex(Bytes(raw + 2, raw + 198)));
    EXPECT_STREQ("Mass2 emulated", info.Label);
    EXPECT_EQ(0x00000401u, +info.AlgSymCap);
    EXPECT_EQ(0x00020100u, +info.AlgAsymCap);
    EXPECT_EQ(0x10000u, +info.TotalSpace);
    EXPECT_EQ(0x0800u, +info.MaxECCBufferSize);
    EXPECT_EQ(0x0800u, +info.MaxBufferSize);
    // The record's tail from offset 234 fills the first 54 reserved bytes. The last 10 reserved
    // bytes are zeroed, not left at 0xEE.
    EXPECT_EQ(Hex(Bytes(record.begin() + 234, record.end())), Hex(Bytes(info.Reserved, info.Reserved + 54)));
    EXPECT_EQ(Hex(Bytes(10, 0)), Hex(Bytes(info.Reserved + 54, info.Reserved + 64)));
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), device->PerformGetDeviceInfo(nullptr));

    // The card now answers INS 0x04 with status 6F00.
    card.faults.statusFor[0x04] = 0x6F00;
    std::memset(&info, 0x3C, sizeof(info));
    EXPECT_EQ(static_cast<uint32_t>(SAR_FAIL), device->PerformGetDeviceInfo(&info));
    // The 0x3C pattern survives, so a failed read leaves the caller's structure untouched.
    EXPECT_EQ(0x3C3C3C3Cu, +info.TotalSpace);
}

// For a largest length of 256 the pieces are 240 bytes. A request of 500 is traced as 240 + 240 +
// the 20 left over, and 480 splits evenly with no empty third request.
TEST_F(Mass2Device, RandomInPiecesOfTheLargestCommand) {
    struct Case {
        uint16_t largest;  // the card's largest data length
        int count;
        std::vector<unsigned> requests;
    } cases[] = {
        {256, 500, {240, 240, 20}},
        {256, 480, {240, 240}},
        {0x800, 21, {21}},
        {31, 40, {40}},  // no piece left: one request, never an endless loop
        {0, 8, {8}},
        {256, 0, {}},
    };
    // maxDataLength is set between Drop and Connect, so each case's connection picks up its own
    // largest length.
    for (const Case& c : cases) {
        Drop();
        card.maxDataLength = c.largest;
        Connect();
        // The card's record of what it handed out is cleared, so the expected output is built from
        // this case's randoms only.
        card.randomsGiven.clear();
        // The output starts with one byte, 0xAB, to show that the random bytes are appended and
        // not written over what the caller already had.
        Bytes out{0xAB};
        ASSERT_EQ(0u, device->PerformGenRandom(c.count, out)) << c.largest << " " << c.count;
        EXPECT_EQ(c.requests, RandomRequests()) << c.largest << " " << c.count;
        Bytes expect{0xAB};
        for (const auto& r : card.randomsGiven) expect.insert(expect.end(), r.begin(), r.end());
        EXPECT_EQ(Hex(expect), Hex(out));
        // A count of 0 sends no command and leaves the single prefix byte.
        EXPECT_EQ(1u + static_cast<size_t>(c.count), out.size());
    }
    // A piece that fails ends the request with its code.
    card.faults.randomLength = 7;
    Bytes out;
    // The card returns 7 bytes per piece here, and that short piece ends the whole request with
    // SAR_GENRANDERR.
    EXPECT_EQ(static_cast<uint32_t>(SAR_GENRANDERR), device->PerformGenRandom(300, out));
}

TEST_F(Mass2Device, OperationsTheCardDoesNotOffer) {
    const unsigned char key[16] = {0}, in[16] = {0};
    unsigned char out[16];
    Struct_ECCPUBLICKEYBLOB pub;
    Struct_ECCPRIVATEKEYBLOB prv;
    Bytes bytes;
    // Every call runs while the array is being initialised, so all results are collected before
    // any of them is checked.
    struct Case {
        const char* what;
        uint32_t rc;
    } cases[] = {
        {"SSF33 encrypt", device->PerformEnc_SSF33(key, in, out)},
        {"SSF33 decrypt", device->PerformDec_SSF33(key, in, out)},
        {"SM1 encrypt", device->PerformEnc_SM1(key, in, out)},
        {"SM1 decrypt", device->PerformDec_SM1(key, in, out)},
        {"pre-processing", device->PerformProProcessing1(&pub, in, 16, bytes)},
        {"ECC generation", device->PerformECCGenerate(256, &pub, &prv)},
    };
    for (const Case& c : cases) EXPECT_EQ(static_cast<uint32_t>(SAR_NOTSUPPORTYETERR), c.rc) << c.what;
    // No command reached the card, so these operations are refused on the host.
    EXPECT_TRUE(card.received.empty());
}

TEST_F(Mass2Device, ApplicationsChecksAndRecord) {
    struct Case {
        const char* what;
        std::string name, admin, user;
        uint32_t rc;
    } cases[] = {
        {"empty name", "", "87654321", "12345678", SAR_APPLICATION_NAME_INVALID},
        {"33-character name", std::string(33, 'n'), "87654321", "12345678", SAR_APPLICATION_NAME_INVALID},
        {"17-character PIN", "App", std::string(17, '1'), "12345678", SAR_PIN_LEN_RANGE},
    };
    // The length checks run before any command: an empty name, a name over 32 characters and a PIN
    // over 16 characters are all refused without contacting the card.
    for (const Case& c : cases)
        EXPECT_EQ(c.rc, device->PerformCreateApp(c.name.c_str(), c.admin.c_str(), 6, c.user.c_str(), 5, 0xFF))
            << c.what;
    EXPECT_TRUE(card.received.empty());
    // A well-formed request still fails until device authentication has been done.
    EXPECT_EQ(static_cast<uint32_t>(SAR_USER_NOT_LOGGED_IN),
              device->PerformCreateApp("App", "87654321", 6, "12345678", 5, 0xFF));

    ASSERT_EQ(0u, Authenticate(card.devAuthKey));
    const std::string name32(32, 'N'), pin16(16, '7');
    // 32 characters and 16 characters are the largest name and PIN accepted, so they fill their
    // fields with no terminator.
    ASSERT_EQ(0u, device->PerformCreateApp(name32.c_str(), pin16.c_str(), 6, "12345678", 5, 0x10));
    const Bytes sent = card.received.back();
    // Lc 0x0050 gives 80 data bytes after the 7-byte extended header.
    ASSERT_EQ(7u + 80u, sent.size());
    // The data opens with the 32-byte name, then the 16-byte PIN, then 00000006, the 6 passed as a
    // 4-byte big-endian value.
    EXPECT_EQ("80200000000050" + Hex(Bytes(name32.begin(), name32.end())) + Hex(Bytes(pin16.begin(), pin16.end())) +
                  "00000006",
              Hex(Bytes(sent.begin(), sent.begin() + 7 + 52)));
    // The data closes with the rights passed in (0x10) as 4 bytes, two single bytes, and the 5
    // passed in as a 2-byte value.
    EXPECT_EQ(
        "00000010"
        "01"
        "03"
        "0005",
        Hex(Bytes(sent.end() - 8, sent.end())));
    // The PIN at index 0 of the stored application equals the first PIN passed in.
    EXPECT_EQ(pin16, card.apps[0].pins[0].value);
    EXPECT_EQ(static_cast<uint32_t>(SAR_APPLICATION_EXISTS),
              device->PerformCreateApp(name32.c_str(), pin16.c_str(), 6, "12345678", 5, 0x10));

    unsigned int size = 0;
    // A null buffer only asks for the size: 34 is the 32-character name, its NUL, and the list's
    // closing NUL.
    ASSERT_EQ(0u, device->PerformEnumApp(nullptr, &size));
    EXPECT_EQ(34u, size);
    ASSERT_EQ(0u, device->PerformDeleteApp(name32.c_str()));
    ASSERT_EQ(0u, device->PerformEnumApp(nullptr, &size));
    EXPECT_EQ(1u, size) << "no names: the closing NUL alone";
}

TEST_F(Mass2Device, FailedDeviceAuthenticationsAreCounted) {
    const Bytes wrong(16, 0x5A);
    // Three tries are allowed, and the full count is restored after a success.
    card.devAuthMaxTries = card.devAuthTriesLeft = 3;
    EXPECT_EQ(static_cast<uint32_t>(SAR_USER_NOT_LOGGED_IN), Authenticate(wrong));
    ASSERT_EQ(0u, Authenticate(card.devAuthKey));  // a success gives the tries back
    EXPECT_EQ(3, card.devAuthTriesLeft);
    EXPECT_EQ(static_cast<uint32_t>(SAR_USER_NOT_LOGGED_IN), Authenticate(wrong));
    EXPECT_EQ(static_cast<uint32_t>(SAR_USER_NOT_LOGGED_IN), Authenticate(wrong));
    // The third failure in a row uses up the last try, and the card answers with SAR_PIN_LOCKED
    // instead of SAR_USER_NOT_LOGGED_IN.
    EXPECT_EQ(static_cast<uint32_t>(SAR_PIN_LOCKED), Authenticate(wrong));
    // Once the tries are gone the right key is refused as well.
    EXPECT_EQ(static_cast<uint32_t>(SAR_PIN_LOCKED), Authenticate(card.devAuthKey));
    EXPECT_FALSE(card.devAuthenticated);
    // Initialisation needs device authentication, which the lockout denied.
    EXPECT_EQ(static_cast<uint32_t>(SAR_USER_NOT_LOGGED_IN), device->PerformInitDev("SN1"));
}

TEST_F(Mass2Device, SoftwareRsaKeyPairs) {
    Struct_RSAPUBLICKEYBLOB pub;
    Struct_RSAPRIVATEKEYBLOB prv;
    // The public blob is filled with 0xEE, so the zero-padding checks below prove the fields were
    // written.
    std::memset(&pub, 0xEE, sizeof(pub));
    std::memset(&prv, 0, sizeof(prv));
    ASSERT_EQ(0u, device->PerformRSA_GenKeyPair(1024, &pub, &prv));
    EXPECT_TRUE(card.received.empty());  // made on the host
    EXPECT_EQ(0x00010000u, +pub.AlgID);
    EXPECT_EQ(1024u, +pub.BitLen);
    // The modulus is right-aligned in a 256-byte field: 1024 bits leave the first 128 bytes zero.
    EXPECT_EQ(Hex(Bytes(128, 0)), Hex(Bytes(pub.Modulus, pub.Modulus + 128)));
    EXPECT_NE(0, pub.Modulus[128] & 0x80);  // a full 1024-bit modulus
    // The exponent 65537 is written big-endian into the exponent field.
    EXPECT_EQ("00010001", Hex(Bytes(pub.PublicExponent, pub.PublicExponent + 4)));
    EXPECT_EQ(Hex(Bytes(pub.Modulus, pub.Modulus + 256)), Hex(Bytes(prv.Modulus, prv.Modulus + 256)));
    // Each prime is right-aligned in a 128-byte field: 512 bits leave the first 64 bytes zero.
    EXPECT_EQ(Hex(Bytes(64, 0)), Hex(Bytes(prv.Prime1, prv.Prime1 + 64)));
    EXPECT_NE(0, prv.Prime1[64] & 0x80);

    // A signature made with the CRT parts verifies with OpenSSL against the public key.
    const Bytes message = Unhex("536F667477617265206B6579");
    const Bytes info = mass1keytest::Sha256DigestInfo(message);
    Bytes block(128);
    // A PKCS#1 type-1 block of 128 bytes around the SHA-256 DigestInfo. RSA_Decrypt applies the
    // raw private operation to it, which makes the signature.
    ASSERT_EQ(pkcs1::PadResult::kOk, pkcs1::Pad(1, info.data(), info.size(), block.data(), 128));
    Bytes signature;
    ASSERT_EQ(0u, CRSASoft::RSA_Decrypt(&prv, block.data(), 128, signature));
    Pkey key = mass1keytest::RsaFromBlob(pub);
    ASSERT_TRUE(key);
    EXPECT_TRUE(mass1keytest::OsslVerifySha256(key.get(), message, signature));

    // 1000 and 2064 bits, 4096 bits and 0 are all refused with code 3, where 1024 succeeds.
    for (unsigned bits : {1000u, 2064u, 4096u, 0u})
        EXPECT_EQ(3u, device->PerformRSA_GenKeyPair(bits, &pub, &prv)) << bits;  // LibTomCrypt's invalid size
    EXPECT_EQ(static_cast<uint32_t>(SAR_INVALIDPARAMERR), device->PerformRSA_GenKeyPair(1024, nullptr, &prv));
}

TEST_F(Mass2Device, Sm2WithKeysTheCallerHolds) {
    mass1emu::Sm2Key key;
    ASSERT_TRUE(mass1emu::Sm2Generate(key));
    Struct_ECCPUBLICKEYBLOB pub;
    Struct_ECCPRIVATEKEYBLOB prv;
    std::memset(&pub, 0, sizeof(pub));
    std::memset(&prv, 0, sizeof(prv));
    // SM2 values are 32 bytes, right-aligned at offset 32 of each 64-byte field.
    pub.BitLen = prv.BitLen = 256;
    std::copy(key.x.begin(), key.x.end(), pub.XCoordinate + 32);
    std::copy(key.y.begin(), key.y.end(), pub.YCoordinate + 32);
    std::copy(key.d.begin(), key.d.end(), prv.PrivateKey + 32);

    const Bytes plain = Unhex("546865206361726420656E63727970747320746869732E");
    mass1keytest::CipherRoom room(plain.size());
    ASSERT_EQ(0u, device->PerformSM2_Encrypt(&pub, plain.data(), static_cast<int>(plain.size()), room.get()));
    // SM2 ciphertext is as long as the plaintext, so CipherRoom sized to the plaintext is enough.
    ASSERT_EQ(plain.size(), room.get()->CipherLen);
    // libcrypto expects X || Y || C || HASH, so the pieces are taken out of the blob and
    // concatenated in that order.
    Pkey host = mass1keytest::Sm2FromPoint(key.x, key.y, key.d);
    Bytes raw(room.get()->XCoordinate + 32, room.get()->XCoordinate + 64);
    raw.insert(raw.end(), room.get()->YCoordinate + 32, room.get()->YCoordinate + 64);
    raw.insert(raw.end(), room.get()->Cipher, room.get()->Cipher + plain.size());
    raw.insert(raw.end(), room.get()->HASH, room.get()->HASH + 32);
    EXPECT_EQ(Hex(plain), Hex(mass1keytest::OsslSm2Decrypt(host.get(), raw)));

    Bytes back(plain.size());
    ASSERT_EQ(0u, device->PerformSM2_Decrypt(&prv, room.get(), back.data()));
    EXPECT_EQ(Hex(plain), Hex(back));

    Struct_ECCSIGNATUREBLOB sig;
    const Bytes digest(32, 0x42);
    ASSERT_EQ(0u, device->PerformSM2_Sign(&prv, digest.data(), 32, &sig));
    ASSERT_EQ(0u, device->PerformSM2_Verify(&pub, digest.data(), 32, &sig));
    // Flipping the low bit of r must make verification fail.
    sig.r[63] ^= 1;
    EXPECT_EQ(static_cast<uint32_t>(SAR_FAIL), device->PerformSM2_Verify(&pub, digest.data(), 32, &sig));

    // A ciphertext longer than the plaintext would not fit the caller's blob: nothing is written.
    Bytes longer = Unhex("00000100");
    longer.insert(longer.end(), 96, 0x11);
    const Bytes extra = Unhex("000000FF");
    longer.insert(longer.end(), extra.begin(), extra.end());
    longer.insert(longer.end(), 255, 0x22);
    card.faults.answerFor[0x7A] = longer;
    mass1keytest::CipherRoom small(plain.size());
    std::memset(small.bytes.data(), 0x3C, small.bytes.size());
    EXPECT_EQ(mass2test::kMalformed,
              device->PerformSM2_Encrypt(&pub, plain.data(), static_cast<int>(plain.size()), small.get()));
    // The 0x3C fill is intact, so the refused answer did not write any part of the caller's blob.
    EXPECT_EQ(Hex(Bytes(small.bytes.size(), 0x3C)), Hex(small.bytes));
    // A plaintext longer than the cipher would overrun the caller's output.
    Bytes plainTooLong = Unhex("00000020");
    plainTooLong.insert(plainTooLong.end(), 32, 0x33);
    card.faults.answerFor[0x7C] = plainTooLong;
    // The card claims 32 plaintext bytes. The buffer is 8 bytes larger than the 23-byte plaintext
    // and still smaller than 32; an intact buffer shows none of it was written.
    Bytes guarded(plain.size() + 8, 0x3C);
    EXPECT_EQ(mass2test::kMalformed, device->PerformSM2_Decrypt(&prv, room.get(), guarded.data()));
    EXPECT_EQ(Hex(Bytes(guarded.size(), 0x3C)), Hex(guarded));
}

// Initialise, describe, and use the card's applications, PINs, files, containers, certificates and
// key pairs, all through the device object the family selection made.
TEST_F(Mass2Device, WholeCardThroughTheDeviceObject) {
    ASSERT_EQ(0u, Authenticate(card.devAuthKey));
    ASSERT_EQ(0u, device->PerformInitDev("SN-2024-0001"));
    ASSERT_EQ(0u, device->PerformWriteLabel("Office key"));
    ASSERT_EQ(0u, device->PerformCreateApp("Office", "87654321", 6, "12345678", 5, 0xFF));
    Struct_DEVINFO info;
    ASSERT_EQ(0u, device->PerformGetDeviceInfo(&info));
    // Both values come back exactly as written: 12 characters for the serial and 10 for the label.
    EXPECT_EQ("SN-2024-0001", std::string(info.SerialNumber, 12));
    EXPECT_EQ("Office key", std::string(info.Label, 10));

    Struct_cosAPPLICATIONINFO_status status;
    ASSERT_EQ(0u, mgr.OpenApplication("Office", &status));
    const uint16_t app = status.appId;
    unsigned int tries = 0;
    // A wrong PIN lowers the five tries set at creation to 4. The correct PIN then restores them
    // to 5.
    EXPECT_EQ(static_cast<uint32_t>(SAR_PIN_INCORRECT), mgr.VerifyPin(app, 1, "00000000", &tries));
    EXPECT_EQ(4u, tries);
    ASSERT_EQ(0u, mgr.VerifyPin(app, 1, "12345678", &tries));
    EXPECT_EQ(5u, tries);

    Struct_FILEATTRIBUTE attr;
    std::memset(&attr, 0, sizeof(attr));
    std::strcpy(attr.FileName, "notes");
    attr.FileSize = 64;
    // Read and write rights of 0x10 match the rights the application was created with.
    attr.ReadRights = attr.WriteRights = 0x10;
    ASSERT_EQ(0u, mgr.CreateFile(app, &attr));
    const Bytes note = Unhex("4E6F746573206F6E20746865206B6579");
    ASSERT_EQ(0u, mgr.WriteFile(app, 0, "notes", note.data(), static_cast<unsigned>(note.size())));
    Bytes read;
    ASSERT_EQ(0u, mgr.ReadFile(app, 0, static_cast<unsigned>(note.size()), "notes", read));
    EXPECT_EQ(Hex(note), Hex(read));

    uint16_t rsa = 0, sm2 = 0;
    ASSERT_EQ(0u, mgr.CreateContainer(app, "rsa", &rsa));
    ASSERT_EQ(0u, mgr.CreateContainer(app, "sm2", &sm2));
    const Bytes cert = Unhex("3082000A0603550403040352534131");
    // The certificate is imported into the "rsa" container with type 1, and the same type exports
    // it again.
    ASSERT_EQ(0u, mgr.ImportCertificate(app, rsa, 1, cert.data(), static_cast<unsigned>(cert.size())));
    Bytes exported;
    ASSERT_EQ(0u, mgr.ExportCertificate(app, rsa, 1, exported));
    EXPECT_EQ(Hex(cert), Hex(exported));

    // RSA-2048 on the card: what it signs OpenSSL verifies, what OpenSSL encrypts it decrypts.
    Struct_RSAPUBLICKEYBLOB rsaPub;
    std::memset(&rsaPub, 0, sizeof(rsaPub));
    ASSERT_EQ(0u, mgr.GenRSAKeyPair(app, rsa, 2048, &rsaPub));
    Pkey rsaKey = mass1keytest::RsaFromBlob(rsaPub);
    ASSERT_TRUE(rsaKey);
    const Bytes message = Unhex("5369676E6564206279207468652063617264");
    const Bytes digestInfo = mass1keytest::Sha256DigestInfo(message);
    Bytes block(256), signature;
    ASSERT_EQ(pkcs1::PadResult::kOk, pkcs1::Pad(1, digestInfo.data(), digestInfo.size(), block.data(), 256));
    // RSASignData applies the card's raw private operation to a full 256-byte block, so the caller
    // does the PKCS#1 padding.
    ASSERT_EQ(0u, mgr.RSASignData(app, rsa, 2, 0, block.data(), 256, signature));
    EXPECT_TRUE(mass1keytest::OsslVerifySha256(rsaKey.get(), message, signature));
    const Bytes forCard = mass1keytest::OsslRsaEncrypt(rsaKey.get(), note);
    Bytes opened, plain(256);
    // The same raw operation on the OpenSSL ciphertext decrypts it; Type2Unpad then strips the
    // encryption padding.
    ASSERT_EQ(0u, mgr.RSASignData(app, rsa, 2, 0, forCard.data(), 256, opened));
    size_t length = 0;
    ASSERT_TRUE(pkcs1::Type2Unpad(opened.data(), opened.size(), plain.data(), plain.size(), &length));
    plain.resize(length);
    EXPECT_EQ(Hex(note), Hex(plain));

    // SM2 on the card: a signature OpenSSL verifies, and a session key exported for a host key.
    Struct_ECCPUBLICKEYBLOB sm2Pub;
    std::memset(&sm2Pub, 0, sizeof(sm2Pub));
    ASSERT_EQ(0u, mgr.GenECCKeyPair(app, sm2, 256, &sm2Pub));
    Struct_ECCSIGNATUREBLOB sig;
    // The default ID is 16 bytes, the length passed; OsslSm2Verify checks the signature against
    // the message.
    ASSERT_EQ(0u, mgr.ECCSignData(app, sm2, 1, reinterpret_cast<const unsigned char*>(mass1keytest::kDefaultId), 16,
                                  message.data(), static_cast<unsigned>(message.size()), &sig));
    Pkey sm2Key = mass1keytest::Sm2FromBlob(sm2Pub);
    EXPECT_TRUE(mass1keytest::OsslSm2Verify(sm2Key.get(), message, sig));

    mass1emu::Sm2Key host;
    ASSERT_TRUE(mass1emu::Sm2Generate(host));
    Struct_ECCPUBLICKEYBLOB hostPub;
    std::memset(&hostPub, 0, sizeof(hostPub));
    hostPub.BitLen = 256;
    std::copy(host.x.begin(), host.x.end(), hostPub.XCoordinate + 32);
    std::copy(host.y.begin(), host.y.end(), hostPub.YCoordinate + 32);
    uint32_t keyId = 0;
    Bytes image;
    ASSERT_EQ(0u, mgr.ECCExportSessionKey(app, sm2, &hostPub, 0x401, &keyId, image));
    // The image is a 164-byte cipher blob header followed by the 16 ciphertext bytes of the
    // session key.
    ASSERT_EQ(164u + 16u, image.size());
    // In the blob, X is at 32..64, Y at 96..128, the hash at 128..160 and the ciphertext from 164.
    // These are rearranged into libcrypto's X || Y || C || HASH order.
    Bytes raw(image.begin() + 32, image.begin() + 64);
    raw.insert(raw.end(), image.begin() + 96, image.begin() + 128);
    raw.insert(raw.end(), image.begin() + 164, image.end());
    raw.insert(raw.end(), image.begin() + 128, image.begin() + 160);
    Pkey hostKey = mass1keytest::Sm2FromPoint(host.x, host.y, host.d);
    const Bytes sessionKey = mass1keytest::OsslSm2Decrypt(hostKey.get(), raw);
    ASSERT_EQ(16u, sessionKey.size());
    Struct_BLOCKCIPHERPARAM param;
    std::memset(&param, 0, sizeof(param));
    Bytes cipher, expect;
    ASSERT_EQ(0u, mgr.EncryptInit(app, sm2, keyId, 0x401, param));
    // keyId names the exported session key on the card; its SM4-ECB output must match the host's
    // encryption under the recovered key.
    ASSERT_EQ(0u, mgr.Encrypt(app, sm2, keyId, note.data(), 16, cipher));
    ASSERT_TRUE(mass2emu::Sm4Ecb(sessionKey, Bytes(note.begin(), note.begin() + 16), true, expect));
    EXPECT_EQ(Hex(expect), Hex(cipher));

    // The application goes with everything in it.
    ASSERT_EQ(0u, device->PerformDeleteApp("Office"));
    // The buffer holds 8 bytes, but only the closing NUL is written, since no application is left.
    unsigned int size = 8;
    char names[8];
    ASSERT_EQ(0u, device->PerformEnumApp(names, &size));
    EXPECT_EQ(1u, size);
    EXPECT_EQ('\0', names[0]);
    EXPECT_EQ(0, node.Rejected());
}

}  // namespace
