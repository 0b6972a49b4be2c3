#pragma once
// The emulated key of the PKCS#11 whole-program test and what its owner puts on it.
namespace p11program {

// A Mass1 key, found by the module through the family keyword in its node's name.
constexpr char kNode[] = "/dev/sg3_zqw_sk_ukey";
constexpr char kNodeName[] = "sg3_zqw_sk_ukey";
constexpr char kPlug[] = "mass1:sg3_zqw_sk_ukey";
// The application the module opens, with the user PIN of the owner's preparation.
constexpr char kApp[] = "Default";
constexpr char kUser[] = "Us3rPin7";
constexpr char kWrong[] = "Wr0ngPin";
// The container the owner fills before the module starts, and the one the module's pair goes to.
constexpr char kPreparedContainer[] = "Prepared";
constexpr char kGeneratedContainer[] = "P11Road";
constexpr char kGeneratedLabel[] = "P11Road&RSAKey2";
// What the generated pair's private half signs for the test.
constexpr char kSigned[] = "signed by the pair the module generated";

}  // namespace p11program
