#include "util/HelpEnumFile.h"

#include <cstdio>

#include "util/InfoLog.h"

int HelpEnumFile::LoadFileContent(const char* path, std::vector<unsigned char>& out) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        TOKEN_LOG_INFO << "failed to load file";
        return 5;
    }
    const size_t before = out.size();
    unsigned char piece[256];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof(piece), f)) > 0) out.insert(out.end(), piece, piece + got);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        // A half-read file is not the file: report it and hand back nothing of it.
        out.resize(before);
        TOKEN_LOG_INFO << "failed to load file";
        return 5;
    }
    return 0;
}
