#pragma once
// The RSA keys of tests/data/rsa: each file holds the parts as "name=hexadecimal" lines.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "test_hex.h"
#include "token_test_paths.h"

namespace rsakeyfile {

// The parts of a key (n, e, d, p, q, dp, dq, qinv) as big-endian bytes; empty when the file is
// missing.
inline std::map<std::string, std::vector<uint8_t>> Read(const std::string& file) {
    std::map<std::string, std::vector<uint8_t>> parts;
    std::ifstream in(std::string(TOKEN_TEST_DATA_DIR) + "/rsa/" + file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string hex = line.substr(eq + 1);
        if (hex.size() % 2) hex.insert(hex.begin(), '0');
        parts[line.substr(0, eq)] = testhex::FromHex(hex);
    }
    return parts;
}

}  // namespace rsakeyfile
