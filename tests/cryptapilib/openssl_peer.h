/*
 * Gives tests a private temporary directory, a way to run shell commands inside it, and by-name
 * reads and writes of files there. The constructor creates the directory once with mkdtemp, and
 * the destructor deletes it with everything in it, so files last only as long as the object. ok
 * reports whether creation succeeded, and the other members are meant to be used only after it
 * returns true. FieldAfter is a free helper that pulls one value out of command output text.
 */
#pragma once
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// The openssl command as an independent peer: a scratch directory and a command runner.
class OpensslScratch {
public:
    OpensslScratch() {
        char tmpl[] = "/tmp/token-asn1-XXXXXX";
        const char* d = mkdtemp(tmpl);
        // An empty string marks a failed mkdtemp, and both ok and the destructor test for it.
        m_dir = d ? d : "";
    }
    ~OpensslScratch() {
        std::error_code ec;
        // The error_code overload keeps remove_all from throwing out of the destructor, and any
        // error is ignored.
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }
    bool ok() const { return !m_dir.empty(); }
    std::string path(const std::string& name) const { return m_dir + "/" + name; }

    // Runs a shell command in the scratch directory; returns false on a non-zero exit.
    bool run(const std::string& cmd, std::string* output = nullptr) const {
        // The command's stderr goes into the same pipe, so the text placed in output includes
        // error messages too.
        const std::string full = "cd '" + m_dir + "' && " + cmd + " 2>&1";
        FILE* p = popen(full.c_str(), "r");
        if (!p) return false;
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
        // pclose returns the command's wait status, so any non-zero status counts as failure,
        // including a command that did not exit normally.
        const int rc = pclose(p);
        if (output) *output = out;
        return rc == 0;
    }

    std::vector<uint8_t> read(const std::string& name) const {
        std::ifstream f(path(name), std::ios::binary);
        // If the file is missing or unreadable, the stream reads nothing and the result is an
        // empty vector.
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    void write(const std::string& name, const uint8_t* p, size_t n) const {
        std::ofstream f(path(name), std::ios::binary);
        f.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
    }

private:
    std::string m_dir;
};

// Value of the first line "key<sep>value" in text (trimmed), or "".
inline std::string FieldAfter(const std::string& text, const std::string& key) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        size_t start = line.find_first_not_of(' ');
        // Leading spaces are skipped before the key is matched. After the key, any run of spaces
        // and equals signs is dropped. For example, the line "  Iteration = 2048" with key
        // "Iteration" gives "2048". A line holding only the key gives "".
        if (start != std::string::npos && line.compare(start, key.size(), key) == 0) {
            std::string v = line.substr(start + key.size());
            size_t a = v.find_first_not_of(" =");
            return a == std::string::npos ? "" : v.substr(a);
        }
        pos = end + 1;
    }
    return "";
}
