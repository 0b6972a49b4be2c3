#pragma once
// The log file of a test program of its own, read back line by line to compare the SKF exports'
// lines exactly.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "linux/AutoInitLogging.h"

namespace skflog {

struct Line {
    std::string file;  // the source file the line is tagged with
    std::string text;  // the message
};

// The message lines of the log file, from where the previous call stopped.
class LogFile {
public:
    LogFile() {
        char tmpl[] = "/tmp/skf_log_XXXXXX";
        m_dir = mkdtemp(tmpl);
        const std::string config = m_dir + "/vrtglog.ini";
        std::ofstream(config) << "level=1\ndir=" << m_dir << "\n";
        m_setup = new google::CAutoInitLoging(config.c_str());
    }

    std::string WholeFile() {
        std::ifstream in(m_dir + "/VRTL.INFO", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::vector<Line> Take() {
        const std::string all = WholeFile();
        std::vector<Line> lines;
        size_t pos = m_read;
        while (pos < all.size()) {
            size_t end = all.find('\n', pos);
            if (end == std::string::npos) break;
            std::string raw = all.substr(pos, end - pos);
            pos = end + 1;
            // "Iyyyymmdd hh:mm:ss.uuuuuu thread file:line] message"
            size_t close = raw.find("] ");
            if (raw.empty() || raw[0] != 'I' || close == std::string::npos) continue;
            size_t colon = raw.rfind(':', close);
            size_t blank = raw.rfind(' ', colon);
            lines.push_back({raw.substr(blank + 1, colon - blank - 1), raw.substr(close + 2)});
        }
        m_read = pos;
        return lines;
    }

    // Only the lines of the SKF exports (the locks underneath log too).
    std::vector<Line> TakeSkf() {
        std::vector<Line> out;
        for (auto& l : Take()) {
            if (l.file.rfind("SKF_", 0) == 0) out.push_back(l);
        }
        return out;
    }

    void Remove() { std::filesystem::remove_all(m_dir); }

private:
    std::string m_dir;
    size_t m_read = 0;
    google::CAutoInitLoging* m_setup;  // kept for the whole run
};

inline LogFile& Log() {
    static LogFile* log = new LogFile();
    return *log;
}

// Removes the log directory when the run ends (registered once by each program).
class RemoveLogDirectory : public ::testing::Environment {
public:
    void TearDown() override { Log().Remove(); }
};

// A pointer as the exports log it.
inline std::string P(const void* p) {
    if (!p) return "0";
    char buf[32];
    std::snprintf(buf, sizeof(buf), "0x%jx", static_cast<uintmax_t>(reinterpret_cast<uintptr_t>(p)));
    return buf;
}

inline void ExpectLines(const std::vector<Line>& got, const std::vector<Line>& want) {
    ASSERT_EQ(want.size(), got.size()) << [&] {
        std::string s;
        for (auto& l : got) s += l.file + ": " + l.text + "\n";
        return s;
    }();
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(want[i].file, got[i].file) << i;
        EXPECT_EQ(want[i].text, got[i].text) << i;
    }
}

}  // namespace skflog
