// The Mass0 readers of card answers: the FCI of SELECT and the entries of the application
// directory. Any result is fine except a crash or an overrun.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tokenh_lib/mass0/Mass0AppDirectory.h"
#include "tokenh_lib/mass0/Mass0Fci.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<unsigned char> answer(data, data + size);
    std::string name;
    unsigned int efSize = 0;
    mass0fci::ParseMF(answer, name);
    mass0fci::ParseDF(answer, name);
    mass0fci::ParseEF(answer, efSize);
    std::vector<unsigned char> dir = answer;
    for (size_t i = 0; i < kMass0AppEntries; ++i) {
        std::string entry;
        if (mass0dir::EntryName(dir, i, entry) && entry.size() > kMass0AppNameMax) __builtin_trap();
    }
    const int free = mass0dir::FirstFree(dir);
    if (free >= 0) mass0dir::WriteName(dir, static_cast<size_t>(free), "fuzzed-name-too-long");
    if (dir.size() != answer.size()) __builtin_trap();
    return 0;
}
