// Published known answers of FIPS 180-1/180-2, RFC 1321 and RFC 1320, run on every code path.
#include <gtest/gtest.h>

#include "algrithm/hash_dispatch.h"
#include "digest_test_util.h"

using namespace digesttest;

namespace {

// One published vector: the message is the given text repeated repeat times, and digest is the
// lower-case hex that ToHex must produce.
struct KnownAnswer {
    Kind kind;
    const char* message;  // repeated `repeat` times
    size_t repeat;
    const char* digest;
};

// 56 bytes plus the 0x80 byte and the 8-byte length make 65 bytes, which no longer fit one 64-byte
// block, so SHA-1 and SHA-256 need two blocks.
const char kTwoBlock256[] = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// 112 bytes plus 0x80 and the 16-byte length make 129 bytes, one more than the 128-byte block of
// SHA-384 and SHA-512, so two blocks are needed.
const char kTwoBlock512[] =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";
const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 80 bytes, more than one 64-byte MD5 or MD4 block.
const char kDigits80[] = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";

const KnownAnswer kAnswers[] = {
    // FIPS 180-1 / 180-2
    {Kind::Sha1, "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {Kind::Sha1, "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {Kind::Sha1, kTwoBlock256, 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {Kind::Sha1, "a", 1000000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
    {Kind::Sha256, "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {Kind::Sha256, "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {Kind::Sha256, kTwoBlock256, 1, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {Kind::Sha256, "a", 1000000, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    {Kind::Sha384, "", 1,
     "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
    {Kind::Sha384, "abc", 1,
     "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    {Kind::Sha384, kTwoBlock512, 1,
     "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    {Kind::Sha384, "a", 1000000,
     "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd87f3d8985"},
    {Kind::Sha512, "", 1,
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
     "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {Kind::Sha512, "abc", 1,
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
     "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {Kind::Sha512, kTwoBlock512, 1,
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018"
     "501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {Kind::Sha512, "a", 1000000,
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973eb"
     "de0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    // RFC 1321 test suite
    {Kind::Md5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {Kind::Md5, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {Kind::Md5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {Kind::Md5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {Kind::Md5, "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {Kind::Md5, kAlnum, 1, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {Kind::Md5, kDigits80, 1, "57edf4a22be3c955ac49da2e2107b67a"},
    // RFC 1320 test suite
    {Kind::Md4, "", 1, "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {Kind::Md4, "a", 1, "bde52cb31de33e46245e05fbdbd6fb24"},
    {Kind::Md4, "abc", 1, "a448017aaf21d8525fc10ae87aa6729d"},
    {Kind::Md4, "message digest", 1, "d9130a8164549fe818874806e1c7014b"},
    {Kind::Md4, "abcdefghijklmnopqrstuvwxyz", 1, "d79e1c308aa5bbcdeea8ed63df412da9"},
    {Kind::Md4, kAlnum, 1, "043f8582f241db351ce627e153e7f0e4"},
    {Kind::Md4, kDigits80, 1, "e33b4ddc9c38f2199c3e7b164fcc0536"},
};

std::vector<uint8_t> Message(const KnownAnswer& ka) {
    std::vector<uint8_t> m;
    const std::string piece(ka.message);
    // Reserving first avoids repeated reallocation for the million-byte "a" vectors.
    m.reserve(piece.size() * ka.repeat);
    for (size_t i = 0; i < ka.repeat; ++i) m.insert(m.end(), piece.begin(), piece.end());
    return m;
}

}  // namespace

TEST(DigestKnownAnswers, EveryVectorOnEveryPath) {
    for (const KnownAnswer& ka : kAnswers) {
        const std::vector<uint8_t> message = Message(ka);
        ForEachPath(ka.kind, [&](const std::string& path) {
            // The trace names the kind, path and message size, so a failure inside the nested
            // loops can be located.
            SCOPED_TRACE(std::string(Name(ka.kind)) + " on " + path + ", message of " + std::to_string(message.size()) +
                         " bytes");
            EXPECT_EQ(ToHex(Hash(ka.kind, message)), ka.digest);
            // The same message in odd pieces (1, 63, 64, 65 bytes and the rest) gives the same digest.
            std::vector<size_t> cuts;
            // cuts are cumulative offsets. Each step is added to the last cut only if the result
            // still fits, and a step that does not fit is skipped without stopping the later ones.
            // A million bytes give 1, 64, 128 and 193, with the rest in one piece; "abc" gives
            // only 1, and the empty message gives none.
            for (size_t step : {1, 63, 64, 65})
                if ((cuts.empty() ? 0 : cuts.back()) + step <= message.size())
                    cuts.push_back((cuts.empty() ? 0 : cuts.back()) + step);
            // The digest over the pieces must equal the one-shot digest above.
            EXPECT_EQ(ToHex(Hash(ka.kind, message, cuts)), ka.digest);
        });
    }
}

TEST(DigestKnownAnswers, PortablePathIsAlwaysThere) {
    for (Kind k : {Kind::Sha1, Kind::Sha256, Kind::Sha512, Kind::Md5}) {
        // Paths lists names in order, and the portable one must come first for each family
        // checked.
        std::vector<std::string> paths = Paths(k);
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(paths.front(), "portable") << Name(k);
    }
}

TEST(DigestKnownAnswers, UnknownOrUnusablePathIsRefusedAndChangesNothing) {
    ImplPaths<hashpath::Block32Path>& sha256 = hashpath::Sha256Paths();
    const std::string before = sha256.Active().name;
    // A null name is refused like an unknown one, and neither may change the active path.
    EXPECT_FALSE(sha256.Select("no-such-path"));
    EXPECT_FALSE(sha256.Select(nullptr));
    EXPECT_EQ(sha256.Active().name, before);
    // The automatic choice is the last path the processor offers.
    auto automatic = [](auto& paths) {
        // SelectBest changes the active path of the set it is given, so the test leaves each
        // family on its automatic choice.
        paths.SelectBest();
        return std::string(paths.Active().name);
    };
    EXPECT_EQ(automatic(hashpath::Sha1Paths()), Paths(Kind::Sha1).back()) << Name(Kind::Sha1);
    EXPECT_EQ(automatic(hashpath::Sha256Paths()), Paths(Kind::Sha256).back()) << Name(Kind::Sha256);
    EXPECT_EQ(automatic(hashpath::Sha512Paths()), Paths(Kind::Sha512).back()) << Name(Kind::Sha512);
    EXPECT_EQ(automatic(hashpath::Md5Paths()), Paths(Kind::Md5).back()) << Name(Kind::Md5);
}
