#pragma once
// The three emulated keys that store objects, as whole-program tests plug and name them.
#include <ostream>
#include <string>

#include "tokenh_lib/program/SkfProgramSupport.h"

namespace keycases {

struct KeyCase {
    const char* name;
    skfprogram::Family family;
    const char* plug;    // token-emu's name of the key
    const char* device;  // the SKF layer's
};

inline const KeyCase kMass0{"Mass0", skfprogram::Family::Mass0, "mass0:sg4_zqw_shuikong", "/dev/sg4_zqw_shuikong"};
inline const KeyCase kMass1{"Mass1", skfprogram::Family::Mass1, "mass1:sg3_zqw_sk_ukey", "/dev/sg3_zqw_sk_ukey"};
inline const KeyCase kMass2{"Mass2", skfprogram::Family::Mass2, "mass2:sg5", "/dev/sg5"};

inline void PrintTo(const KeyCase& key, std::ostream* os) { *os << key.name; }

// A key of a family under a node of its own: node `number` ("sg" + number, with the family's
// keyword for Mass0 and Mass1), for tests that plug several keys of one family.
struct NumberedKey {
    skfprogram::Family family;
    int number;
    std::string node() const {
        const std::string sg = "sg" + std::to_string(number);
        return family == skfprogram::Family::Mass0   ? sg + "_zqw_shuikong"
               : family == skfprogram::Family::Mass1 ? sg + "_zqw_sk_ukey"
                                                     : sg;
    }
    std::string device() const { return "/dev/" + node(); }
    std::string plug() const {
        return std::string(family == skfprogram::Family::Mass0   ? "mass0:"
                           : family == skfprogram::Family::Mass1 ? "mass1:"
                                                                 : "mass2:") +
               node();
    }
};

inline const char* FamilyName(skfprogram::Family f) {
    return f == skfprogram::Family::Mass0 ? "Mass0" : f == skfprogram::Family::Mass1 ? "Mass1" : "Mass2";
}

}  // namespace keycases
