#pragma once
// The three emulated keys that store objects, as whole-program tests plug and name them.
#include <ostream>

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

}  // namespace keycases
