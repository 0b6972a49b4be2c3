#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/base_types.h"

// The ClientHello of the hello-and-authentication exchange (both versions):
//   SEQUENCE { version INTEGER, issuer Name, serialNumber INTEGER,
//              [0] { OCTET STRING random } OPTIONAL, [1] { OCTET STRING sessionID } OPTIONAL,
//              [2] { SET OF INTEGER algorithms } }
// issuer and serialNumber are the whole DER elements of the client's signing certificate; the
// integers are written with the fewest big-endian bytes.
class CAsn1ClientHello {
public:
    void SetVersion(uint32_t version) { m_version = version; }
    uint32_t GetVersion() const { return m_version; }
    void SetIssuer(const std::vector<BYTE>& der) { m_issuer = der; }
    void SetSerialNumber(const std::vector<BYTE>& der) { m_serialNumber = der; }
    void SetRandom(const std::vector<BYTE>& random) { m_random = random; }
    void SetSessionID(const std::vector<BYTE>& sessionId) { m_sessionId = sessionId; }
    void AddAlg(uint32_t alg) { m_algs.push_back(alg); }

    // Each appends the stored bytes.
    void GetIssuer(std::vector<BYTE>& out) const { out.insert(out.end(), m_issuer.begin(), m_issuer.end()); }
    void GetSerialNumber(std::vector<BYTE>& out) const {
        out.insert(out.end(), m_serialNumber.begin(), m_serialNumber.end());
    }
    void GetRandom(std::vector<BYTE>& out) const { out.insert(out.end(), m_random.begin(), m_random.end()); }
    void GetSessionID(std::vector<BYTE>& out) const { out.insert(out.end(), m_sessionId.begin(), m_sessionId.end()); }
    const std::vector<BYTE>& Random() const { return m_random; }
    const std::vector<BYTE>& SessionID() const { return m_sessionId; }
    const std::vector<uint32_t>& Algs() const { return m_algs; }

    // Appends the DER; the DER codec's code on failure (nothing appended).
    int GetClientHello(std::vector<BYTE>& out) const;
    // The DER into a caller's buffer: a null buffer receives only the size, a short one gives 8
    // with the size.
    int GetClientHello(BYTE* out, ULONG* outLen) const;

    // Parses a ClientHello of len bytes, reading nothing beyond them: 0; the decoder's code for a
    // wrong tag; 10 for an element that runs past its parent or the message, a version of more
    // than 4 bytes, or no context element after the serial number. Context elements other than
    // [0] to [2] are skipped. The object is emptied first.
    int SetClientHello(const BYTE* data, size_t len);

    void Clear();

private:
    uint32_t m_version = 0;
    std::vector<BYTE> m_issuer;
    std::vector<BYTE> m_serialNumber;
    std::vector<BYTE> m_random;
    std::vector<BYTE> m_sessionId;
    std::vector<uint32_t> m_algs;
};
