#pragma once
#include <string>

#include "util/base_types.h"

// How keys and certificates are labelled after their container: the container name, then "&"
// unless the name is exactly 16 characters long, then a word ("Cert", "RSAKey", "SM2Key"), then
// the digit of the key specification ("1" exchange, "2" signing, "0" CA certificate). The label
// is stored without a NUL.
namespace conlabel {

constexpr char kCert[] = "Cert";
constexpr char kRSAKey[] = "RSAKey";
constexpr char kSM2Key[] = "SM2Key";
// The length of a name that is followed by its word without "&".
constexpr size_t kJoinedNameLength = 16;

// '1' for the exchange key specification (0), '2' for the signing one (1), '0' for any other.
char Digit(ULONG keySpec);
// The label of a member of container `name`.
std::string Make(const std::string& name, const char* word, ULONG keySpec);

// Whether `label` belongs to container `name` (compared byte for byte, with letter case), and
// what follows the name: nothing, or what follows one "&" after it, or, for a name of exactly 16
// characters, a label word with its digit written straight after it. A label that merely starts
// with the name belongs to a longer name and matches nothing: "C" never claims "C1&Cert1".
bool MemberSuffix(const std::string& label, const std::string& name, std::string& suffix);

}  // namespace conlabel
