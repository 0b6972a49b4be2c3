/*
 * Builds the labels of a container's keys and certificates and decides which labels belong to
 * which container, following the rules stated in ContainerLabel.h.
 */
#include "tokenh_lib/container/ContainerLabel.h"

#include <cstring>

namespace conlabel {

namespace {

// A label word followed by one digit, and nothing more.
bool IsWordWithDigit(const std::string& text) {
    // Only the three label words count, each with exactly one digit: "Cert1" matches, "Cert12" and
    // "Key1" do not.
    for (const char* word : {kCert, kRSAKey, kSM2Key}) {
        const size_t n = std::strlen(word);
        if (text.size() == n + 1 && text.compare(0, n, word) == 0 && text[n] >= '0' && text[n] <= '9') return true;
    }
    return false;
}

}  // namespace

char Digit(ULONG keySpec) {
    if (keySpec == 0) return '1';
    if (keySpec == 1) return '2';
    return '0';
}

std::string Make(const std::string& name, const char* word, ULONG keySpec) {
    std::string label = name;
    // A 16-character name "ABCDEFGHIJKLMNOP" with kRSAKey and keySpec 1 gives
    // "ABCDEFGHIJKLMNOPRSAKey2".
    if (name.size() != kJoinedNameLength) label += '&';
    label += word;
    label += Digit(keySpec);
    return label;
}

bool MemberSuffix(const std::string& label, const std::string& name, std::string& suffix) {
    if (label.size() < name.size() || label.compare(0, name.size(), name) != 0) return false;
    const std::string rest = label.substr(name.size());
    if (rest.empty()) {
        suffix.clear();
        return true;
    }
    if (rest[0] == '&') {
        suffix = rest.substr(1);
        return true;
    }
    // Without the word check a 16-character name would claim the labels of any longer name that
    // starts with it.
    if (name.size() == kJoinedNameLength && IsWordWithDigit(rest)) {
        suffix = rest;
        return true;
    }
    return false;
}

}  // namespace conlabel
