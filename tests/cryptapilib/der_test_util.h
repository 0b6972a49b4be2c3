/*
 * Lets the ASN.1 tests compare the library's DER with bytes built here and with the OpenSSL
 * command line tool. The builders nest: Tlv sits under Seq, SetOf, Ctx, Int, Oct and Oid, and Name
 * wraps a common name in a one-attribute name. OpenSslPeer is a lazily made singleton whose
 * constructor makes the temp folder, key and certificate files; Run, Read and Write then work on
 * files in that folder, and the destructor removes it.
 */
#pragma once
// Small helpers for the ASN.1 tests: hand-built DER and an OpenSSL peer working in a temp folder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "cryptapilib/Asn1Base.h"
#include "test_hex.h"

namespace dertest {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// tag, shortest DER length, content.
inline Bytes Tlv(uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
    } else if (n < 0x10000) {
        out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    } else {
        out.insert(out.end(),
                   {0x83, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
inline Bytes Seq(std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); }
inline Bytes SetOf(std::initializer_list<Bytes> parts) { return Tlv(0x31, Cat(parts)); }
// Sets a context-specific constructed tag, so Ctx(2, ...) starts with 0xA2.
inline Bytes Ctx(int n, std::initializer_list<Bytes> parts) { return Tlv(static_cast<uint8_t>(0xA0 + n), Cat(parts)); }
inline Bytes Int(std::initializer_list<uint8_t> v) { return Tlv(0x02, Bytes(v)); }
inline Bytes Oct(const Bytes& v) { return Tlv(0x04, v); }
inline Bytes Oid(const char* content) {
    // The length stops at the first zero byte, so the content string must hold none.
    return Tlv(0x06, Bytes(content, content + std::char_traits<char>::length(content)));
}
inline Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Identifiers used by the hand-built messages.
inline Bytes OidData() { return Oid("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x01"); }
inline Bytes OidSignedData() { return Oid("\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02"); }
inline Bytes AlgSha1() { return Seq({Oid("\x2B\x0E\x03\x02\x1A"), Bytes{0x05, 0x00}}); }
inline Bytes AlgRsa() { return Seq({Oid("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01"), Bytes{0x05, 0x00}}); }
inline Bytes Name(const std::string& cn) { return Seq({SetOf({Seq({Oid("\x55\x04\x03"), Tlv(0x0C, Str(cn))})})}); }

// The DER an object writes; a failure to write fails the test.
inline Bytes Encode(const CAsn1Base& obj) {
    Bytes out;
    // EXPECT rather than ASSERT: the test goes on, and the bytes returned are whatever Get left in
    // out.
    EXPECT_EQ(obj.Get(out), 0);
    return out;
}

inline std::string HexOf(const Bytes& b) { return testhex::ToUpperHex(b); }

// The openssl command line tool as the independent peer. One temp folder per test program, with
// an RSA-2048 signer key and self-signed certificate made once.
class OpenSslPeer {
public:
    static OpenSslPeer& Get() {
        static OpenSslPeer peer;
        return peer;
    }
    const std::string& Dir() const { return m_dir; }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    bool Ok() const { return m_ok; }

    // Runs an openssl command (arguments after "openssl") in the folder; output is discarded.
    bool Run(const std::string& args) const {
        // The folder is the shell's working directory, so file names in args are relative. Stderr
        // is appended to stderr.log in that folder.
        std::string cmd = "cd '" + m_dir + "' && openssl " + args + " >/dev/null 2>>'" + m_dir + "/stderr.log'";
        return std::system(cmd.c_str()) == 0;
    }
    Bytes Read(const std::string& name) const {
        std::ifstream f(Path(name), std::ios::binary);
        // The extra parentheses stop this from parsing as a function declaration. A missing file
        // gives empty bytes.
        return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    void Write(const std::string& name, const Bytes& data) const {
        std::ofstream f(Path(name), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    ~OpenSslPeer() {
        if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
    }

private:
    OpenSslPeer() {
        char tmpl[] = "/tmp/token-asn1-XXXXXX";
        // If mkdtemp fails, m_dir stays empty, Ok() reports false and the destructor removes
        // nothing.
        if (!mkdtemp(tmpl)) return;
        m_dir = tmpl;
        // Each step runs only if the one before it succeeded. The outputs are cert.der, key1.der
        // (PKCS#1 through -traditional) and key8.der (unencrypted PKCS#8).
        m_ok = Run("req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -subj '/CN=Test Signer/O=Token' "
                   "-days 2") &&
               Run("x509 -in cert.pem -outform DER -out cert.der") &&
               Run("rsa -in key.pem -outform DER -traditional -out key1.der") &&
               Run("pkcs8 -topk8 -nocrypt -in key.pem -outform DER -out key8.der");
    }
    std::string m_dir;
    bool m_ok = false;
};

}  // namespace dertest
