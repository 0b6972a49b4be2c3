// Card answers one byte too short at each length check, for the readers of each family's card
// answers. Every row is a command with the answers a card gives it (status words included); the
// command must succeed on them whole, then fail on every run where one answer keeps only part of
// its data (every length from its full one minus one down to none, the status word kept). Where a
// length inside the answers (a length field, the size a file's control information gives) decides
// how much is read, the row also lists whole answers that are one byte short of it, each of which
// must be refused. The test build checks the C++ library's bounds, so a read past a cut answer
// aborts here too.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_hex.h"
#include "tokenh_lib/device/ApduContext.h"
#include "tokenh_lib/device/ApduTransmitBase.h"
#include "tokenh_lib/device/BehavorUKeyForward.h"
#include "tokenh_lib/device/IBehavorTransmit.h"
#include "tokenh_lib/mass0/ApduMgrMass0SM2.h"
#include "tokenh_lib/mass0/BehavorUKeyMass0.h"
#include "tokenh_lib/mass0/RSAMass0Base.h"
#include "tokenh_lib/mass0/UKeyMass0.h"
#include "tokenh_lib/mass1/ApduMgrMass1.h"
#include "tokenh_lib/mass1/ApduMgrMass1App.h"
#include "tokenh_lib/mass1/ApduMgrMass1BinaryFile.h"
#include "tokenh_lib/mass1/ApduMgrMass1ECC.h"
#include "tokenh_lib/mass1/ApduMgrMass1PIN.h"
#include "tokenh_lib/mass1/ApduMgrMass1RSA.h"
#include "tokenh_lib/mass1/UKeyMass1.h"
#include "tokenh_lib/mass2/ApduMass2.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/ApduTransmitMass2.h"
#include "tokenh_lib/mass2/UKeyMass2.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The answers of one run: in order, one of them cut to `keep` bytes of data.
struct Script {
    // Handed out in order, one per transmit, whatever command bytes were sent.
    std::vector<Bytes> answers;
    // Index of the answer to cut; SIZE_MAX means the run cuts none.
    size_t cut = SIZE_MAX;
    // Bytes of data kept in the cut answer, not counting its two-byte status word.
    size_t keep = 0;
    // Index of the next answer to hand out. After a run it equals the number of answers the
    // command asked for.
    size_t next = 0;

    // Serves the next answer into `out`. `*length` comes in as the room available and goes out as
    // the bytes written. When the script is used up, or the answer exceeds the room, an error code
    // is returned and nothing is copied, but `next` has already moved on.
    uint32_t Answer(unsigned char* out, unsigned int* length) {
        if (next >= answers.size()) return 0xFFFFFFFF;  // the key is gone
        Bytes a = answers[next];
        // Drops the data from `keep` up to the status word. For example, "AABBCC 9000" with keep 1
        // becomes AA 90 00. CheckRows keeps keep + 2 below the size, so the range is never
        // reversed.
        if (next == cut) a.erase(a.begin() + static_cast<long>(keep), a.end() - 2);
        ++next;
        if (a.size() > *length) return 0x0A000020;
        std::memcpy(out, a.data(), a.size());
        *length = static_cast<unsigned int>(a.size());
        return 0;
    }
};

// Command-layer context whose every transmit is answered from the script. It holds a reference, so
// the script must outlive it.
class ScriptedContext : public ApduContext {
public:
    explicit ScriptedContext(Script& s) : m_s(s) {}
    uint32_t transmit(const unsigned char*, unsigned int*, unsigned char* answer, unsigned int* length) override {
        return m_s.Answer(answer, length);
    }

private:
    Script& m_s;
};

// The same scripted answers, offered through the device transport interface that the Mass0, Mass1
// and Mass2 devices are given.
class ScriptedTransport : public IBehavorTransmit {
public:
    explicit ScriptedTransport(Script& s) : m_s(s) {}
    uint32_t transmit(const unsigned char*, unsigned int*, unsigned char* answer, unsigned int* length) override {
        return m_s.Answer(answer, length);
    }

private:
    Script& m_s;
};

struct Row {
    // Label used only in failure messages.
    const char* command;
    std::vector<std::string> answers;  // hexadecimal, status word included
    // Builds the command on the given script and returns its result code, where 0 is success.
    std::function<uint32_t(Script&)> run;
    // Whole answers one byte short of a length they carry or that an earlier answer gave: each
    // set must be refused.
    std::vector<std::vector<std::string>> shortOfALength = {};
    // An answer cut to no data at all is a whole answer of its own (an empty name list).
    bool emptyIsAnAnswer = false;
};

// Hex text with blanks, or "zeros N" + status word for N zero bytes.
Bytes Answer(const std::string& text) {
    // The "zeros N SW" form: N is read from just after the six-character prefix up to the next
    // blank. For example, "zeros 64 9000" gives 64 zero bytes followed by 90 00.
    if (text.rfind("zeros ", 0) == 0) {
        const size_t blank = text.find(' ', 6);
        Bytes b(std::stoul(text.substr(6, blank - 6)), 0);
        const Bytes sw = testhex::FromHex(text.substr(blank + 1));
        b.insert(b.end(), sw.begin(), sw.end());
        return b;
    }
    // Otherwise the blanks are dropped and the remaining digits are turned into bytes by
    // testhex::FromHex.
    std::string digits;
    for (char c : text)
        if (c != ' ') digits += c;
    return testhex::FromHex(digits);
}

// For each row there are three stages. First, the whole answers must succeed and be used up
// exactly. Second, every cut of every answer must fail. Third, each set of answers short of a
// length must fail. An ASSERT on the whole run stops the test at the first row that does not pass
// on its whole answers, since its cut runs would tell nothing.
void CheckRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        Script whole;
        for (const std::string& a : row.answers) whole.answers.push_back(Answer(a));
        ASSERT_EQ(0u, row.run(whole)) << row.command << " on its whole answers";
        // Comparing the answers taken with those given catches a command that stops early or reads
        // the row differently than written.
        ASSERT_EQ(whole.answers.size(), whole.next) << row.command << " asks for other answers than the row gives";
        for (size_t i = 0; i < whole.answers.size(); ++i) {
            // Keeps run from 0 (or 1 when an empty answer is valid) up to the data length minus
            // one. For example, "0A05 9000" has two data bytes, so keeps 0 and 1 are tried. An
            // answer that is only a status word gets no cut runs.
            for (size_t keep = row.emptyIsAnAnswer ? 1 : 0; keep + 2 < whole.answers[i].size(); ++keep) {
                Script cut;
                cut.answers = whole.answers;
                cut.cut = i;
                cut.keep = keep;
                // Each cut run starts from a fresh copy of the whole answers, so the cuts never
                // add up across runs.
                EXPECT_NE(0u, row.run(cut)) << row.command << ": answer " << i << " cut to " << keep << " of "
                                            << whole.answers[i].size() - 2 << " bytes";
            }
        }
        // These sets are run whole, with no cut, since their shortness is in the lengths they
        // carry.
        for (size_t n = 0; n < row.shortOfALength.size(); ++n) {
            Script shorter;
            for (const std::string& a : row.shortOfALength[n]) shorter.answers.push_back(Answer(a));
            EXPECT_NE(0u, row.run(shorter)) << row.command << ": answers one byte short of a length, set " << n;
        }
    }
}

// --- Mass0: the device's own APDU exchange over a transport that answers from the script.

template <class F>
uint32_t OnMass0(Script& s, F command) {
    // A reference is taken before the transport and the APDU exchange are set, and the same
    // reference is dropped after the command returns.
    auto* device = new CUKeyMass0ZQWZQW();
    device->AddRef();
    device->SetTransmit(new ScriptedTransport(s));
    device->SetApduTransmit(new CApduTransmitBase());
    const uint32_t rc = command(*device->GetApduMass0());
    device->Release();
    return rc;
}

// The control information of a transparent EF of `size` bytes, as SELECT answers it.
std::string EfFci(unsigned size) {
    // The size is written as four hex digits, high nibble first. For example, 274 gives "0112" and
    // 64 gives "0040". It is then placed in a fixed answer with its status word.
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (int shift = 12; shift >= 0; shift -= 4) hex += kDigits[(size >> shift) & 0xF];
    return "6F0A A508 0101 00 0F 0F 00 " + hex + " 9000";
}

// The same MF answer as the SELECT MF row, reused where a command selects the MF first.
const char kMfFci[] = "6F0B 8409 444556415049 5F4D46 9000";

TEST(AnswerCuts, Mass0) {
    // 32 bytes used as the hash or plaintext. Rows that use it capture it by reference.
    const Bytes block(32, 0x42);
    CheckRows({
        {"SELECT MF (its FCI and name)",
         {"6F0B 8409 444556415049 5F4D46 9000"},
         [](Script& s) {
             // The name read from the FCI is discarded; only the result code is checked.
             return OnMass0(s, [](CApduMass0ZQW& m) {
                 std::string n;
                 return m.SelectMF(n);
             });
         }},
        {"SELECT DF (its name in the FCI)",
         {"6F05 8403 414243 9000"},
         [](Script& s) {
             return OnMass0(s, [](CApduMass0ZQW& m) {
                 std::string n;
                 return m.SelectDF(0x4F01, n);
             });
         }},
        {"SELECT EF (its size in the FCI)",
         {"6F0A A508 0101 00 0F 0F 00 012C 9000"},
         [](Script& s) {
             // The EF answer is EfFci(300) written out in full.
             return OnMass0(s, [](CApduMass0ZQW& m) {
                 unsigned int size = 0;
                 return m.SelectEF(0x4D00, &size);
             });
         }},
        {"PIN tries",
         {"36 9000"},
         [](Script& s) {
             return OnMass0(s, [](CApduMass0ZQW& m) {
                 unsigned int left = 0, max = 0;
                 return m.PINRetryCount(1, &left, &max);
             });
         }},
        {"SM2 signature in a key file",
         {"zeros 64 9000"},
         [&](Script& s) {
             // Signs with the key in file 0x0401; the card's answer is the signature's 64 bytes.
             return OnMass0(s, [&](CApduMass0ZQW& m) {
                 Struct_ECCSIGNATUREBLOB sig;
                 return CApduMgrMass0SM2::SM2_Sign(&m, 0x0401, block.data(), 32, &sig);
             });
         }},
        {"RSA key pair generated, in seven parts",
         {"00010001 9000", "zeros 128 9000", "zeros 64 9000", "zeros 64 9000", "zeros 64 9000", "zeros 64 9000",
          "zeros 64 9000"},
         [](Script& s) {
             // A 1024-bit pair arrives as seven answers: the exponent's four bytes, the 128-byte
             // modulus, then five parts of 64 bytes each.
             return OnMass0(s, [](CApduMass0ZQW& m) {
                 Struct_RSAPUBLICKEYBLOB pub;
                 Struct_RSAPRIVATEKEYBLOB prv;
                 return m.RSA_GenKeyPair(1024, &pub, &prv);
             });
         }},
        {"SM2 ciphertext of 16 bytes",
         {"zeros 112 9000"},
         [&](Script& s) {
             // The public key is zeroed apart from its bit length, which is enough for the command
             // to be built.
             return OnMass0(s, [&](CApduMass0ZQW& m) {
                 Struct_ECCPUBLICKEYBLOB pub;
                 std::memset(&pub, 0, sizeof(pub));
                 pub.BitLen = 256;
                 // The buffer ends right after room for 16 cipher bytes, so a read past that would
                 // be caught by the sanitized build.
                 std::vector<unsigned char> room(offsetof(Struct_ECCCIPHERBLOB, Cipher) + 16);
                 return m.SM2_Encrypt(&pub, block.data(), 16, reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data()));
             });
         }},
        {"binary read",
         {"zeros 16 9000"},
         [](Script& s) {
             return OnMass0(s, [](CApduMass0ZQW& m) {
                 Bytes out;
                 // Asks for 16 bytes in the NORMAL mode; the single answer carries exactly that
                 // many.
                 return m.BinaryRead(16, out, NORMAL);
             });
         }},
        {"random numbers, fetched in pieces",
         {"zeros 16 9000"},
         [](Script& s) {
             return OnMass0(s, [](CApduMass0ZQW& m) {
                 Bytes out;
                 // The random request goes through the behaviour layer wrapped around the APDU
                 // object, which fetches the bytes in pieces.
                 return BehavorUKeyMass0(&m).GenRandom(16, out);
             });
         }},
        {"SM2 signature with the caller's private key",
         {"zeros 64 9000"},
         [&](Script& s) {
             return OnMass0(s, [&](CApduMass0ZQW& m) {
                 Struct_ECCPRIVATEKEYBLOB prv;
                 // Filled with a fixed byte and given a 256-bit length, so the command carries a
                 // private key of the expected size.
                 std::memset(&prv, 0x11, sizeof(prv));
                 prv.BitLen = 256;
                 Struct_ECCSIGNATUREBLOB sig;
                 return m.SM2_Sign(&prv, block.data(), 32, &sig);
             });
         }},
        {"SM2 plaintext of 16 bytes from a key file",
         {"zeros 16 9000"},
         [](Script& s) {
             return OnMass0(s, [](CApduMass0ZQW& m) {
                 // A cipher record claiming 16 cipher bytes, matching the 16-byte plaintext buffer
                 // the answer is copied into.
                 std::vector<unsigned char> room(offsetof(Struct_ECCCIPHERBLOB, Cipher) + 16, 0x22);
                 auto* cipher = reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data());
                 cipher->CipherLen = 16;
                 unsigned char plain[16];
                 return m.SM2_Decrypt(0x0402, cipher, plain);
             });
         }},
        {"RSA-1024 private-key block",
         {"zeros 128 9000"},
         [](Script& s) {
             return OnMass0(s, [](CApduMass0ZQW& m) {
                 const Bytes in(128, 0x33);
                 Bytes out;
                 // One 128-byte block for a 1024-bit key read from key file 0x0403.
                 return CRSAMass0Base::RSA_Decrypt(&m, 1024, 0x0403, in.data(), 128, out);
             });
         }},
        {"RSA-2048 public key file",
         {EfFci(274), "zeros 220 9000", "zeros 54 9000"},
         [](Script& s) {
             // The file's FCI reports 274 bytes, which are read in two answers of 220 and 54
             // bytes.
             return OnMass0(s, [](CApduMass0ZQW& m) {
                 Struct_RSAPUBLICKEYBLOB pub;
                 return CRSAMass0Base::RSA_Export(&m, 0x0404, 274, &pub);
             });
         },
         {{EfFci(273), "zeros 220 9000", "zeros 53 9000"}}},
        {"SM2 public key file",
         {EfFci(64), "zeros 64 9000"},
         [](Script& s) {
             return OnMass0(s, [](CApduMass0ZQW& m) {
                 Struct_ECCPUBLICKEYBLOB pub;
                 return CApduMgrMass0SM2::SM2_Export(&m, 0x0405, 64, &pub);
             });
         },
         {{EfFci(63), "zeros 63 9000"}}},
        {"SM2 private key file",
         {EfFci(32), "zeros 32 9000"},
         [](Script& s) {
             return OnMass0(s, [](CApduMass0ZQW& m) {
                 Struct_ECCPRIVATEKEYBLOB prv;
                 return CApduMgrMass0SM2::SM2_Export(&m, 0x0406, 32, &prv);
             });
         },
         {{EfFci(0)}}},
        {"label written over the label file",
         {kMfFci, EfFci(32), "zeros 32 9000", EfFci(32), "9000"},
         [](Script& s) { return OnMass0(s, [](CApduMass0ZQW& m) { return m.WriteLabel("label"); }); },
         {{kMfFci, EfFci(31)}}},
    });
}

// --- Mass1: the command layer on a context that answers from the script; the device's own
// command set on a device whose transport answers from it.

template <class F>
uint32_t OnMass1(Script& s, F command) {
    // Unlike Mass0 and Mass2, only the transport is set, and the command runs on the device's own
    // APDU object.
    auto* device = new CUKeyMass1();
    device->AddRef();
    device->SetTransmit(new ScriptedTransport(s));
    const uint32_t rc = command(*device->GetApdu());
    device->Release();
    return rc;
}

// A public key blob of a fixed filler with a 256-bit length, for commands that only send it.
Struct_ECCPUBLICKEYBLOB EccPublic() {
    Struct_ECCPUBLICKEYBLOB pub;
    std::memset(&pub, 0x44, sizeof(pub));
    pub.BitLen = 256;
    return pub;
}

// The private key counterpart of EccPublic, with a different filler.
Struct_ECCPRIVATEKEYBLOB EccPrivate() {
    Struct_ECCPRIVATEKEYBLOB prv;
    std::memset(&prv, 0x55, sizeof(prv));
    prv.BitLen = 256;
    return prv;
}

// Room for an SM2 cipher record with `n` cipher bytes.
std::vector<unsigned char> CipherRoom(size_t n) {
    // The cipher length is set to `n`, so the record claims exactly the room it has.
    std::vector<unsigned char> room(offsetof(Struct_ECCCIPHERBLOB, Cipher) + n, 0x66);
    reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data())->CipherLen = static_cast<ULONG>(n);
    return room;
}

TEST(AnswerCuts, Mass1) {
    CheckRows({
        {"challenge",
         {"0102030405060708 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             unsigned char c[8];
             // The blob has exactly 8 bytes of room, the size asked for.
             _DATA_BLOB b{8, c};
             return CApduMgrMass1::GetChallenge(&ctx, 8, &b);
         }},
        {"PIN state",
         {"0A05 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             Bytes state;
             // The state answer has two data bytes, so cuts to 0 and 1 bytes are tried.
             return CApduMgrMass1PIN().GetPinState(&ctx, 1, state);
         }},
        {"SM2 public key of a key file",
         {"5820" + std::string(64, '1') + "5920" + std::string(64, '2') + "9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             Struct_ECCPUBLICKEYBLOB pub;
             // The answer holds both 32-byte coordinates of the key in file 0x1104, each after its
             // own two-byte header.
             return CApduMgrMass1ECC::ECC_ExportPub(&ctx, 0x1104, &pub);
         }},
        {"SM2 signature",
         {"zeros 64 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             const BYTE hash[32] = {1};
             Struct_ECCSIGNATUREBLOB sig;
             return CApduMgrMass1ECC::ECC_Sign(&ctx, 0x1104, hash, 32, &sig);
         }},
        {"token information",
         {"zeros 122 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             _YVK_TOKEN_INFO info;
             // The token information must come from one 122-byte answer.
             return CApduMgrMass1App().GetTokenInfo(&ctx, &info);
         }},
        {"PIN state through the verify command",
         {"0A05 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             unsigned char state[2] = {};
             _DATA_BLOB b{2, state};
             // The two-byte state blob is filled from the verify command's answer.
             return CApduMgrMass1PIN().VerifyPin(&ctx, 1, 1, &b);
         }},
        {"application index (two pieces)",
         {"zeros 224 9000", "zeros 4 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             ULONG length = 0;
             // A null buffer asks only for the length; the index still arrives in two pieces of
             // 224 and 4 bytes.
             return CApduMgrMass1App().EnumApp(&ctx, nullptr, &length);
         }},
        {"record file: its length, then its bytes",
         {"9000", "0003 9000", "9000", "AABBCC 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             Bytes out;
             // The length comes from the second answer, and the fourth must carry that many bytes.
             return CApduMgrMass1BinaryFile().LoadFile(&ctx, 0x0E01, out);
         }},
        {"record file rewritten over its old length",
         {"9000", "9000", "0003 9000", "9000", "9000", "9000", "9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             // The rewrite reads the old length in the third answer before writing. The other
             // answers are bare status words, which get no cut runs.
             return CApduMgrMass1BinaryFile().SaveFile(&ctx, 0x0E01, {1, 2, 3}, 0xF0, 0xF0);
         }},
        {"SM1 block under the caller's key",
         {"zeros 16 9000"},
         [](Script& s) {
             return OnMass1(s, [](CApduMass1& m) {
                 const unsigned char key[16] = {1}, in[16] = {2};
                 unsigned char out[16];
                 // Runs through the device's own command set, with a 16-byte key and block.
                 return m.Enc_SM1(key, in, out);
             });
         }},
        {"SM2 public key of the temporary slot",
         {"zeros 32 9000", "zeros 32 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             Struct_ECCPUBLICKEYBLOB pub;
             // The temporary slot's key arrives as two answers of 32 bytes each.
             return CApduMgrMass1ECC::ECC_TMP_ExportPub(&ctx, &pub);
         }},
        {"SM2 ciphertext of 16 bytes",
         {"zeros 112 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             const BYTE plain[16] = {3};
             std::vector<unsigned char> room = CipherRoom(16);
             // The cipher record has room for exactly 16 cipher bytes, matching the plaintext
             // length.
             return CApduMgrMass1ECC::ECC_Encrypt(&ctx, 0x1105, plain, 16,
                                                  reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data()));
         }},
        {"SM2 plaintext of 16 bytes",
         {"zeros 16 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             std::vector<unsigned char> room = CipherRoom(16);
             BYTE plain[16];
             ULONG length = sizeof(plain);
             // The plaintext room and its length are both 16, which is what the single answer
             // carries.
             return CApduMgrMass1ECC::ECC_Decrypt(&ctx, 0x1104, reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data()),
                                                  plain, &length);
         }},
        {"SM2 Z value of an identifier",
         {"zeros 32 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             const BYTE id[16] = {4};
             Bytes z;
             // The Z value for a 16-byte identifier must be exactly 32 bytes.
             return CApduMgrMass1ECC::ECC_GetZ(&ctx, id, sizeof(id), z);
         }},
        {"SM2 key exchange: both Z values, then the agreed key",
         {"9000", "9000", "zeros 32 9000", "9000", "9000", "zeros 32 9000", "9000", "9000", "9000", "9000", "9000",
          "9000", "9000", "zeros 16 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             const Struct_ECCPUBLICKEYBLOB pub = EccPublic();
             const Struct_ECCPRIVATEKEYBLOB prv = EccPrivate();
             const BYTE id[16] = {5};
             Bytes agreed;
             // Fourteen answers in all. Only the three Z and key answers carry data, so only those
             // get cut runs; the same public key stands in for each public key argument.
             return CApduMgrMass1ECC::ECC_KeyExchange(&ctx, 0, 0x1104, &pub, &pub, &prv, id, sizeof(id), &pub, &pub, id,
                                                      sizeof(id), agreed);
         }},
        {"SM2 private key opened from an envelope",
         {"9000", "zeros 32 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             SKF_ENVELOPEDKEYBLOB envelope;
             std::memset(&envelope, 0, sizeof(envelope));
             // The envelope has a symmetric algorithm, a 256-bit length and a cipher length of 1
             // set, with everything else zero, which is enough for the command to be sent.
             envelope.ulSymmAlgID = 0x00000401;
             envelope.ulBits = 256;
             envelope.ECCCipherBlob.CipherLen = 1;
             Struct_ECCPRIVATEKEYBLOB prv;
             return CApduMgrMass1ECC::ECC_DigitalReEnvelope(&ctx, 0x1104, &envelope, &prv);
         }},
        {"RSA-1024 key pair of the temporary slot (modulus, five parts)",
         {"zeros 128 9000", "zeros 64 9000", "zeros 64 9000", "zeros 64 9000", "zeros 64 9000", "zeros 64 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             Struct_RSAPRIVATEKEYBLOB prv;
             // The modulus comes first, then five parts of 64 bytes each.
             return CApduMgrMass1RSA::RSA_TMP_ExportPrv(&ctx, 1024, &prv);
         }},
        {"RSA-1024 modulus of a key file",
         {"6E80" + std::string(256, '1') + "9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             Struct_RSAPUBLICKEYBLOB pub;
             // The answer is one field carrying the 128-byte modulus after a two-byte header.
             return CApduMgrMass1RSA::RSA_ExportPub(&ctx, 1024, 0x1106, &pub);
         }},
        {"RSA-1024 private-key block",
         {"zeros 128 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             const Bytes in(128, 0x33);
             BYTE out[128];
             ULONG length = sizeof(out);
             // The output room and its length are 128 bytes, one 1024-bit block.
             return CApduMgrMass1RSA::RSA_Decrypt(&ctx, 1024, 0x1106, in.data(), 128, out, &length);
         }},
        {"RSA-2048 private-key block, in two halves",
         {"9000", "zeros 128 9000", "zeros 128 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             const Bytes in(256, 0x33);
             BYTE out[256];
             ULONG length = sizeof(out);
             // The first answer carries no data; the 256-byte result then comes back as two
             // 128-byte answers.
             return CApduMgrMass1RSA::RSA_Decrypt(&ctx, 2048, 0x1107, in.data(), 256, out, &length);
         }},
        {"data deciphered under the key an RSA envelope opened",
         {"9000", "zeros 16 9000"},
         [](Script& s) {
             ScriptedContext ctx(s);
             const Bytes wrapped(128, 0x34), data(16, 0x35);
             Bytes out;
             // The 128-byte wrapped key is opened, then the 16 bytes of data are deciphered under
             // it; only the second answer carries data.
             return CApduMgrMass1RSA::RSA_DigitalReEnvelope(&ctx, 0x00000401, 1024, 0x1106, wrapped.data(), 128,
                                                            data.data(), 16, out);
         }},
    });
}

// --- Mass2: the command set over the device's exchange with a transport that answers from the
// script.

template <class F>
uint32_t OnMass2(Script& s, F command) {
    // A manager on the stack is pointed at the device through m_device, so its commands reach the
    // scripted transport through the Mass2 exchange.
    auto* device = new CUKeyMass2();
    device->AddRef();
    device->SetTransmit(new ScriptedTransport(s));
    device->SetApduTransmit(new CApduTransmitMass2());
    CApduMgrMass2 mgr;
    mgr.m_device = device;
    const uint32_t rc = command(mgr);
    device->Release();
    return rc;
}

// The same device, through its own command set.
template <class F>
uint32_t OnMass2Device(Script& s, F command) {
    // Casts the manager's device back to CUKeyMass2 to reach the device's own command set.
    return OnMass2(s, [&](CApduMgrMass2& m) { return command(*static_cast<CUKeyMass2*>(m.m_device)->GetApdu()); });
}

// Hex of `n` zero bytes.
std::string Zeros(size_t n) { return std::string(2 * n, '0'); }

// A card cipher record: bit length, X, Y, hash, the cipher length and `n` cipher bytes.
std::string CipherRecord(size_t n) {
    char length[9];
    // Eight hex digits, plus the terminator in the nine-byte buffer. For example, 16 gives
    // "00000010" and 15 gives "0000000F".
    std::snprintf(length, sizeof(length), "%08zX", n);
    return "00000100" + Zeros(96) + length + Zeros(n);
}

TEST(AnswerCuts, Mass2) {
    // A 32-byte all-zero digest, captured by reference in the signing and encryption rows.
    const unsigned char digest[32] = {0};
    CheckRows({
        {"PIN information",
         {"0A0A01 9000"},
         [](Script& s) {
             return OnMass2(s, [](CApduMgrMass2& m) {
                 unsigned char max = 0, left = 0, isDefault = 0;
                 // The answer carries the three one-byte values the call reads.
                 return m.GetPinInfo(1, 1, &max, &left, &isDefault);
             });
         }},
        {"device information",
         {"zeros " + std::to_string(sizeof(Struct_cosDEVINFO)) + " 9000"},
         [](Script& s) {
             // The answer is exactly the size of the structure it fills.
             return OnMass2(s, [](CApduMgrMass2& m) {
                 Struct_cosDEVINFO info;
                 return m.GetDevInfo(&info);
             });
         }},
        {"application opened",
         {"zeros " + std::to_string(sizeof(Struct_cosAPPLICATIONINFO_status)) + " 9000"},
         [](Script& s) {
             return OnMass2(s, [](CApduMgrMass2& m) {
                 Struct_cosAPPLICATIONINFO_status st;
                 return m.OpenApplication("app", &st);
             });
         }},
        {"file information",
         {"00000010 000000FF 00000011 9000"},
         [](Script& s) {
             // Three four-byte fields make up the file attributes.
             return OnMass2(s, [](CApduMgrMass2& m) {
                 Struct_FILEATTRIBUTE a;
                 return m.GetFileInfo(1, "f", &a);
             });
         }},
        {"container created",
         {"0002 9000"},
         [](Script& s) {
             return OnMass2(s, [](CApduMgrMass2& m) {
                 uint16_t id = 0;
                 return m.CreateContainer(1, "con", &id);
             });
         }},
        {"container information",
         {"zeros " + std::to_string(sizeof(Struct_cosCONTAINERINFO_status)) + " 9000"},
         [](Script& s) {
             return OnMass2(s, [](CApduMgrMass2& m) {
                 Struct_cosCONTAINERINFO_status st;
                 return m.GetContainerInfo(1, "con", &st);
             });
         }},
        {"certificate read",
         {"00000003 AABBCC 9000"},
         [](Script& s) {
             // The answer gives the certificate's length in four bytes, followed by that many
             // bytes.
             return OnMass2(s, [](CApduMgrMass2& m) {
                 Bytes out;
                 return m.ExportCertificate(1, 2, 1, out);
             });
         }},
        {"random numbers",
         {"0102030405060708 9000"},
         [](Script& s) {
             return OnMass2(s, [](CApduMgrMass2& m) {
                 Bytes out;
                 return m.GenRandom(8, out);
             });
         }},
        {"RSA key pair generated",
         {"zeros 132 9000"},
         [](Script& s) {
             return OnMass2(s, [](CApduMgrMass2& m) {
                 Struct_RSAPUBLICKEYBLOB pub;
                 std::memset(&pub, 0, sizeof(pub));
                 // The public key blob is zeroed before the card's 132 bytes are read into it.
                 return m.GenRSAKeyPair(1, 2, 1024, &pub);
             });
         }},
        {"ECC key pair generated",
         {"zeros 64 9000"},
         [](Script& s) {
             return OnMass2(s, [](CApduMgrMass2& m) {
                 Struct_ECCPUBLICKEYBLOB pub;
                 std::memset(&pub, 0, sizeof(pub));
                 return m.GenECCKeyPair(1, 2, 256, &pub);
             });
         }},
        {"ECC signature",
         {"00000100" + std::string(128, '0') + "9000"},
         [&](Script& s) {
             return OnMass2(s, [&](CApduMgrMass2& m) {
                 Struct_ECCSIGNATUREBLOB sig;
                 // Signs the 32-byte digest with no identifier; the answer carries a four-byte
                 // field before 64 data bytes.
                 return m.ECCSignData(1, 2, 2, nullptr, 0, digest, sizeof(digest), &sig);
             });
         }},
        {"container opened",
         {"0002 9000"},
         [](Script& s) {
             return OnMass2(s, [](CApduMgrMass2& m) {
                 uint16_t id = 0;
                 return m.OpenContainer(1, "con", &id);
             });
         }},
        {"application names",
         {"617070 00 6232 00 00 9000"},
         [](Script& s) {
             return OnMass2(s, [](CApduMgrMass2& m) {
                 unsigned int length = 0;
                 // A null buffer asks for the total length of the name list. With emptyIsAnAnswer
                 // set, keeps start at 1, because a cut to no data leaves a bare status word that
                 // is a valid empty list.
                 return m.EnumApplication(nullptr, &length);
             });
         },
         {},
         true},
        {"SM2 signature with the caller's private key",
         {"zeros 64 9000"},
         [&](Script& s) {
             return OnMass2(s, [&](CApduMgrMass2& m) {
                 const Struct_ECCPRIVATEKEYBLOB prv = EccPrivate();
                 Struct_ECCSIGNATUREBLOB sig;
                 // The caller's private key and the zero digest are sent; the 64-byte signature
                 // comes back.
                 return m.ExtECCSign(&prv, digest, sizeof(digest), &sig);
             });
         }},
        {"SM2 ciphertext of 16 bytes under the caller's public key",
         {CipherRecord(16) + "9000"},
         [&](Script& s) {
             return OnMass2Device(s, [&](CApduMass2& m) {
                 const Struct_ECCPUBLICKEYBLOB pub = EccPublic();
                 std::vector<unsigned char> room = CipherRoom(16);
                 // The answer is a card cipher record of 16 cipher bytes. Its short set carries a
                 // record of 15 where 16 were asked for.
                 return m.SM2_Encrypt(&pub, digest, 16, reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data()));
             });
         },
         {{CipherRecord(15) + "9000"}}},
        {"SM2 plaintext of 16 bytes with the caller's private key",
         {"00000010" + Zeros(16) + "9000"},
         [](Script& s) {
             return OnMass2Device(s, [](CApduMass2& m) {
                 const Struct_ECCPRIVATEKEYBLOB prv = EccPrivate();
                 std::vector<unsigned char> room = CipherRoom(16);
                 unsigned char plain[16];
                 // The answer's four-byte length must match its bytes and the 16 asked for. The
                 // short set claims and carries 15.
                 return m.SM2_Decrypt(&prv, reinterpret_cast<Struct_ECCCIPHERBLOB*>(room.data()), plain);
             });
         },
         {{"0000000F" + Zeros(15) + "9000"}}},
        {"session key exported under an SM2 key, and its identifier",
         {CipherRecord(16) + "0011 9000"},
         [](Script& s) {
             return OnMass2(s, [](CApduMgrMass2& m) {
                 const Struct_ECCPUBLICKEYBLOB pub = EccPublic();
                 uint32_t id = 0;
                 Bytes image;
                 // One answer holds the cipher record of the wrapped key followed by the key's
                 // two-byte identifier.
                 return m.ECCExportSessionKey(1, 2, &pub, 0x00000401, &id, image);
             });
         }},
        {"session key exported under an RSA key, and its identifier",
         {"0011" + Zeros(128) + "9000"},
         [](Script& s) {
             return OnMass2(s, [](CApduMgrMass2& m) {
                 Struct_RSAPUBLICKEYBLOB pub;
                 std::memset(&pub, 0x77, sizeof(pub));
                 // The key blob is filled with a fixed byte and given a 1024-bit length; the
                 // answer holds the identifier then 128 wrapped bytes.
                 pub.BitLen = 1024;
                 uint32_t id = 0;
                 Bytes wrapped;
                 return m.RSAExportSessionKey(1, 2, 0x00000401, &pub, &id, wrapped);
             });
         }},
        {"session key imported",
         {"0011 9000"},
         [](Script& s) {
             return OnMass2(s, [](CApduMgrMass2& m) {
                 const unsigned char key[16] = {6};
                 uint32_t id = 0;
                 // The answer is only the imported key's two-byte identifier.
                 return m.ImportSessionKey(0x00000401, key, sizeof(key), &id);
             });
         }},
        {"key agreement data: a temporary public key and a handle",
         {"00000100" + Zeros(64) + "00000001 9000"},
         [](Script& s) {
             return OnMass2(s, [](CApduMgrMass2& m) {
                 const unsigned char id[16] = {7};
                 Struct_ECCPUBLICKEYBLOB temp;
                 uint32_t handle = 0;
                 // The answer holds the temporary public key followed by a four-byte handle.
                 return m.GenerateAgreementDataWithECC(1, 2, 0x00000401, id, sizeof(id), &temp, &handle);
             });
         }},
        {"agreed key identifier",
         {"00000011 9000"},
         [](Script& s) {
             return OnMass2(s, [](CApduMgrMass2& m) {
                 const Struct_ECCPUBLICKEYBLOB peer = EccPublic();
                 const unsigned char id[16] = {8};
                 uint32_t key = 0;
                 // The same public key is passed as both peer keys; the answer is the agreed key's
                 // four-byte identifier.
                 return m.GenerateAgreementKeyWithECC(1, 2, 1, &peer, &peer, id, sizeof(id), &key);
             });
         }},
    });
}

}  // namespace
