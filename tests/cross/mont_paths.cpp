// Cross-check of the Montgomery arithmetic on a processor family the build machines lack (run under
// qemu by scripts/check_aarch64_paths.sh): the portable kernels (unrolled for 8, 16 and 32 limbs,
// loops for other counts) and the table scan of the secret exponentiation give the powers below,
// made with Python's pow(), and (m - 1)^(2^k - 1) = m - 1, 0^e = 0 and 1^e = 1 for each modulus.
// On x86 it runs on each path the processor has, and checks that each modulus runs the products
// of the path it was prepared on; the unit tests check the same code against OpenSSL there.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "algrithm/MontMath.h"
#include "algrithm/MontPath.h"

namespace {

using mont::Limb;

// One known power, each number a big-endian hex string that FromHex turns into limbs; the `limbs`
// count decides both the modulus width and how many limbs of the other three numbers are read and
// compared.
struct Power {
    const char* name;
    size_t limbs;  // of the modulus, the base and the exponent
    const char* m;
    const char* base;
    const char* exp;
    const char* result;
};

// The entries cover the unrolled limb counts (8, 16, 32) and one count (9) that only the loops
// handle. The two extra 16-limb moduli, named for their form, give the products long carry chains
// and mostly-zero limbs.
const Power kPowers[] = {
    {
        "512 bits: 8 limbs",
        8,
        "b37523a53b4a3ee20463513755ac0ecd5e6a0a2edd70e34dc1d77cffb7decc0c5d96cf7f265beda9cf0c26ef4243ed52"
        "566bf9d7c55a45f8d1a6e55e9b9b1325",
        "133945bae4114d10ed20eb98ea70df2d25609be3c444a62e8d1eac030bab1534b2a57e606d09cf94d2e06b36b9ea43d4"
        "86f4f14cc599fac75f4e45815c00d3d2",
        "2293d03e9e6024cdf6bd8eca9f374cd643e94334742de49bbbb458d39fd583eb0286ecec43432c6bc8fd442ec56309d2"
        "d31f0231deef435140ba6f09be38fcbb",
        "47bf45f5c4ad9413df8ec3877b0c70e440b429d918b552dd42f37bd0474b9d64b04fc899849975ce7e1c174278627dca"
        "55595107853708f65aa2e7f948e7c2be",
    },
    {
        "576 bits: 9 limbs (loops)",
        9,
        "b3f5f28807f0cbd41ff135342e825ce1158d003d9a0b2361aed09b824ca87fc2bfb637dd5bae2d26683447c10cc8af11"
        "dd4eabbd1fcfb9809823beb1e6ba3ad74de45321ad915a37",
        "49a7a58cb216749af1ab87be190afbe86a2a4face3cfe64c5f17603f600fb75e12400dfacf737131b1b0b480ac7a0c5d"
        "55ed4a06caf735c5cde055b6c1e6c246cca243377202aed9",
        "58c0d341131d9da7dad51d4e98dc6d62bea75defe8cbb19dc55cd6e0683d063fe345c182ead5c02a25c8e40952a69ac0"
        "37848b772ac954c33173f9f7b59ecf105c6cf0c200ae623f",
        "13d29e4bad623ad0443be1b9e20141d66e5bf5e9842b4b5e716d9a0192895888a6a23bb6246591fe88b84ceb98ddd8b1"
        "8314f43c9e4e344b46c53cc3d58b4c6a2066e76eb39e3bc7",
    },
    {
        "1024 bits: 16 limbs",
        16,
        "c76354b65ed08d6b422acab59248b974bf416c30f1f0742a0e46c215b5fa5b0cdb18bd763f20134cfdfb462fd6fad8db"
        "f82d5644ef7d9967699f071a5fd8e665a9dfdec6baecde5baf5d8bb09f2e9ea4765890e0f94855d0d178403035c9a8c4"
        "668dc8f46a423cf9d330a5494d14cf1a4cc346363c23403800d9f4ad53a2f2b7",
        "3f108ac506adf2a1be6f3d77765b1f48d33cc8deaa68268ccaf9a1f46c738235ffaf06a5c67977f531643087af6f5ad0"
        "5f20c770621477ba6f7fa45fba52fff42c5747ba38c9127883ab0c1e4dbf539fde83bc134dccef77e19cfa0816c60a7f"
        "ec073ffed92a28292996b98c8ae407f6b44ac6556a435a0e3ecce515c900bbc0",
        "2f5ddb2d707019361b86236bdb153e2b8c43766ac88007a09dd397a8d0b884f1b81bdf65cf94926d0fbc218a9faa7001"
        "05a7a94b86cf6aba6d33cb78f009528b743c8bf486e6994b3cc17d11b7fd3194ee8bfa0c5810acfc998b61a250e2e001"
        "224f4790924cfa31c961c2115d0a2a43fa69b704d6ebf52a1b227b5101f752bc",
        "c3d60c45ae80e7f93738c36a472580e1390780ecc9e81a40e9fb8967cb611c95bace15550d1d51f8b1ce6b76b27ea536"
        "3cf280f8053f1f599c3e4b1e17324216525faa52910c41e61db804b4224629b94ad01f6f512896ae418c716a321c5703"
        "db1c57272186e7a4a1464df7cc3ece30c2b075b9dca8b238c77d487250bb55fa",
    },
    {
        "2^1024 - 159: limbs all ones",
        16,
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
        "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff61",
        "44ad66329d498bbf283df607affe167359855cf792d0de61f7d20afa646caacbee8b0ef72382008137c77e795f95074c"
        "40d54a37c79af857582b6309b5d57d975edd84717f356ed0f069472d53af6946c344b264d1b7b3838f2d28381afde707"
        "492bca68261c861855b4c0a7f0611ec6d6b5b8cec30d2a4001cd8d9219659889",
        "d21b7c0794f46d08764fa2d97bc36d30d4270c0d88ce4a0077e847e02aaefe554887592d4a2b60cdd30a2b04ea3394d7"
        "43a1fbf9e0e3d7926ee5a69abb1a5fe466e278ffc3f08539a5f153703e68342bf84cdb1cb53d472cae83f5d911f2d84d"
        "e59c396b667db890514e4445f00f32dad85bc7877b89cd3502bf0cdde3dcc494",
        "d0414365547f6b815a56a30d88949b5f294c57d1952c7bedbcbfe6c114039f50be601ee03a5b931b2dc75d7efa48cbc1"
        "2f2e6f44484ff23e430cd685798106d6f17968a09050986e751afbfa1f5e15f643123c017845528831c3567842ce65e6"
        "04e41ca1a54c54eb3c2f26abb1df77efe0be7f5b504f4a582a65b8541f490d5b",
    },
    {
        "2^1023 + 1",
        16,
        "800000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
        "0000000000000000000000000000000000000000000000000000000000000001",
        "241daf7198a62bdcc9e95021bba3333c51e19600796fa12e99ea5086bc4d120a3b3d0048223856ce5a475811dac9fc91"
        "137829d60c624aee73e8360dd8d3fd031f29f538b1fea7c207ff0e992a22f697173f00ca4c02debab4a06d78452ab326"
        "88073ecefe58a2fe2de794a99d923d60676e8937ff99c8894d3c0254ecf910bc",
        "9324688b182f01068fe304db7e805f155ccccc5279b5c606db63d3f07f48c293c943fd08131edcd8d10e69aff8bb198c"
        "7d218cc1cb0686f882df19995652414a892aad17d82a54a5ca9c09d78512362db5a83fedc90cdc4d7211b58e67d22dab"
        "cc99d6891aff8d8eae22db8f4b0c588ec41426287ed209de13040e5fa5366e6d",
        "2b880424fbe3d3d143631b3def746f21f3c4bbb98a71b05036c904908a982a8844638d88e27c56f047d9837821106bfc"
        "56673739f0b990706b14941e9f1d2ea144bff0d40341ac63e409cff4742a3744678c69f1e5de922a53df36cb9ddca158"
        "57006ac1aceb06422e18db41c60dedc9fdac30d8e3471d19b6e776d61929e52f",
    },
    {
        "2048 bits: 32 limbs",
        32,
        "d68c20053f91ed953cc89b41f339a6840473b8248ac03649d6442260559d7e7902c89680e98c5884857ce06bf9a21be1"
        "355cca5db3c7b88e535f2002b9f7f89ec689c846b6b81ec64a66b263ab8474ccf768f221a91b4e9dcc31d7b90ff191f0"
        "fed5ce26af1ac6da2e0126319a72180d908a3e291dd257d50f4bf777e1030fe1ca1ab21554c6c4b370faf36fb78eda4f"
        "ea394aba6a42ed19aa5bf36518677db75c80f9be67fd4c1e84d0c3f0b2e73ae0eee45145f585675fd17737815438a5b5"
        "07bda21c604af42ada0aea0eaa72870bdd63d2a5d17644600e0bc896afbec9a66dbb8cb8ef65ed7826ad41ef88c279d9"
        "37c990fad57dcafd3a7cfb366088155f",
        "83cc72c11ea27837366152392d5b3045356e1fb4a42ed2511fcac144717f5935883c9922a97076d1c4ce1c3f57842e30"
        "b89f7ec94c7e85dd16bcca1fe11bbdf27b65735b6513bc21aa81a4d4020cfbd8307e89de41370f1638b98793c4a94435"
        "bddf7956b98577591f09bfa5f954ee5ea38b0616055df180f0c2e611bcf0427bbc05c70c7abea3ca0997a4707520465e"
        "9822d996b16059d8ff1fbb59f58a9c0fa968ddffceefa1b9951dcda5eb5c95b00a844ee385dcd1c5b9809e9027e6126e"
        "34b473f5aba1801e02512c34db9df445b00a125c4bcc76652c1748ad22881ac07a8e6b70e264e25d3c4eba18b6d500ad"
        "2b8fec8c62cd295b59ce76ab71e2a915",
        "9f6215ffb49803294857f3c274fcf388f799cff587803cff6438065b205a68b3ec6dd11b0a10816dc13927b92796d7e4"
        "cabd15ac30b19a33eb5c143966832c9f430561ca316e4f3e24747fec5472e184f9cc735aeca39967c2c42c09e9b1c295"
        "75fcc589c081b77b39412af88f2edf7572218aa9d5ebfc2c0c592f70825a294fd55f08df1fb16d645f62869f724afb4c"
        "366e26bacd083bd8225f21f8400b1deb5777a851a20013831dc622fa8ad0bf7821e082cae19c3c12a357d7ed516133f0"
        "8d022a83f5bead2a2e3b7361eebeff3be54ab9f5107959e9991bdcb953741eb46a0c26c130c7829986937eed9647c19c"
        "5e0227dc41d29e576e3775add8d50882",
        "1b5a45c4dcfd7daac94bbca79f6c2b5821aa526178819d057a3a3dc1925011b0d23abbbb5926ef5b02ebe7821296d90d"
        "f530df88fd29cb5be05983a269376ca275caba602975daded1d51cfd2a36aa43ae7ad09301f060fd434199247a303756"
        "1db370bf7702df40e4ff3cbbf6fd2b793933a9bb8cdf8ebd78b3fcd059970204ca3099c519f81d6bbedcc4a3eea9d927"
        "40728ada605353b944ded8c2a910849eca08b9754334ee65869128c09afe861e6a8e413784b3486b87d4dfddd99141a0"
        "ab1a9cce4b76c01629bf43342f908b1d8d7efbe7325d9cefd59622368b75f92b43b74fdd586176e4af36385b491cb78a"
        "df1dac8327c4a0cb41848956641ab362",
    },
};

// Turns hex text into limbs. The text is read two digits at a time, so a trailing odd digit is
// dropped. The bytes then go through mont::FromBytes, and the run aborts if FromBytes reports
// failure, because a bad vector would make every later check meaningless.
std::vector<Limb> FromHex(const char* hex, size_t limbs) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        char pair[3] = {hex[i], hex[i + 1], 0};
        bytes.push_back(static_cast<uint8_t>(std::strtoul(pair, nullptr, 16)));
    }
    // Every number is kept kMaxLimbs long with zeros above `limbs`, so all the vectors in this
    // test have one size whatever the modulus width.
    std::vector<Limb> out(mont::kMaxLimbs, 0);
    if (!mont::FromBytes(out.data(), limbs, bytes.data(), bytes.size())) std::abort();
    return out;
}

// base^exp mod m on the secret and the public exponentiation; mismatches counted.
int Check(const mont::Modulus& mod, const std::vector<Limb>& base, const std::vector<Limb>& exp,
          const std::vector<Limb>& want, const char* what) {
    // The exponent is read over the modulus's own limb count, which matches the width FromHex was
    // given for it.
    const size_t n = mod.Limbs();
    int bad = 0;
    // The public exponentiation runs first (secret = 0), then the secret one with its table scan,
    // and both must give the same want.
    for (int secret = 0; secret < 2; ++secret) {
        std::vector<Limb> r(mont::kMaxLimbs);
        // The base goes into Montgomery form first. Both exponentiations then work in place on r
        // as base and result, and FromMont brings the answer back to ordinary form before it is
        // compared.
        mod.ToMont(r.data(), base.data());
        if (secret)
            mod.ExpSecret(r.data(), r.data(), exp.data(), n);
        else
            mod.ExpPublic(r.data(), r.data(), exp.data(), n);
        mod.FromMont(r.data(), r.data());
        // Only the low n limbs are compared; the zero limbs above the modulus width are not looked
        // at.
        if (std::memcmp(r.data(), want.data(), n * sizeof(Limb)) != 0) {
            std::printf("  MISMATCH %s (%s exponent)\n", what, secret ? "secret" : "public");
            ++bad;
        }
    }
    return bad;
}

}  // namespace

int main() {
    int bad = 0;
    // Each path is forced in turn. A path the processor lacks makes Select return false and is
    // skipped without counting as a mismatch.
    for (const char* path : {"portable", "adx"}) {
        if (!mont::Paths().Select(path)) continue;
        std::printf("mont %s\n", path);
        for (const Power& p : kPowers) {
            const size_t n = p.limbs;
            const std::vector<Limb> m = FromHex(p.m, n);
            // The modulus is prepared after Select, so it takes the products of the path selected
            // at that moment; a failed Init aborts the run.
            mont::Modulus mod;
            if (!mod.Init(m.data(), n)) std::abort();
            // The products that run: the path's own for 1024-bit moduli on "adx", else portable.
            const char* kernel = std::strcmp(path, "adx") == 0 && n == 16 ? "adx" : "portable";
            // On "adx" an 8-, 9- or 32-limb modulus must report "portable", and only the 16-limb
            // ones report "adx". On "portable" every modulus reports "portable".
            if (std::strcmp(mod.KernelName(), kernel) != 0) {
                std::printf("  %s ran the %s products, not %s\n", p.name, mod.KernelName(), kernel);
                ++bad;
            }
            // This is the published vector; the three checks below need no table because their
            // answers follow from algebra alone.
            bad += Check(mod, FromHex(p.base, n), FromHex(p.exp, n), FromHex(p.result, n), p.name);
            // mMinus1 copies m, including its zero limbs above n, so it has the same width as the
            // other inputs.
            std::vector<Limb> mMinus1 = m, allOnes(mont::kMaxLimbs, 0), zero(mont::kMaxLimbs, 0),
                              one(mont::kMaxLimbs, 0);
            // Because m is odd, its low limb is at least 1, so this subtraction never borrows from
            // limb 1.
            mMinus1[0] -= 1;  // m is odd
            // The exponent has every bit of its n limbs set, so it is odd and non-zero. That makes
            // (m - 1)^e = (-1)^e = -1 = m - 1, 0^e = 0 and 1^e = 1, and it drives the
            // exponentiation through every table slot and every squaring.
            for (size_t i = 0; i < n; ++i) allOnes[i] = ~Limb(0);
            one[0] = 1;
            // m - 1 is the largest value below m, so it pushes the reductions to their edge.
            bad += Check(mod, mMinus1, allOnes, mMinus1, p.name);
            // Zero in Montgomery form stays zero through every product.
            bad += Check(mod, zero, allOnes, zero, p.name);
            bad += Check(mod, one, allOnes, one, p.name);
        }
    }
    // Each Select above left a different path chosen, so the best one is chosen again before the
    // program ends.
    mont::Paths().SelectBest();
    // The mismatch count is printed in both cases, and the format string is picked by whether it
    // is non-zero.
    std::printf(bad ? "FAILED (%d mismatches)\n" : "passed (%d mismatches)\n", bad);
    // A non-zero exit status tells the calling script that the check failed.
    return bad ? 1 : 0;
}
