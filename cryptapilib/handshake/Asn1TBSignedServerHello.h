#pragma once
#include <cstdint>
#include <vector>

#include "cryptapilib/Asn1Base.h"

// The content that a version-1 server signs in its ServerHello:
//   SEQUENCE { version INTEGER, random OCTET STRING,
//              [0] { OCTET STRING randomClient } OPTIONAL, [1] { OCTET STRING sessionID } OPTIONAL,
//              [2] { OCTET STRING certKeyX } OPTIONAL, [3] { SET OF INTEGER ciphers } }
// certKeyX is the DER of the server's encryption certificate.
class CAsn1TBSignedServerHello : public CAsn1Base {
public:
    using CAsn1Base::Set;
    // 0; the decoder's code for a wrong tag; 10 for an element that runs past its parent or the
    // given length, a version of more than 4 bytes, or no context element after the random.
    // Context elements other than [0] to [3] are skipped. The object is emptied first.
    int Set(const BYTE* data, int len) override;
    // Appends the DER; [0] to [2] only when not empty, [3] always.
    int Get(std::vector<BYTE>& out) const override;
    void Clear() override;

    void SetVersion(uint32_t version) { m_version = version; }
    uint32_t GetVersion() const { return m_version; }
    void SetRandom(const std::vector<BYTE>& v) { m_random = v; }
    void SetRandomClient(const std::vector<BYTE>& v) { m_randomClient = v; }
    void SetSessionID(const std::vector<BYTE>& v) { m_sessionId = v; }
    void SetCertKeyX(const std::vector<BYTE>& v) { m_certKeyX = v; }
    void AddCipher(uint32_t cipher) { m_ciphers.push_back(cipher); }

    // Each appends the stored bytes.
    void GetRandom(std::vector<BYTE>& out) const { out.insert(out.end(), m_random.begin(), m_random.end()); }
    void GetRandomClient(std::vector<BYTE>& out) const {
        out.insert(out.end(), m_randomClient.begin(), m_randomClient.end());
    }
    void GetSessionID(std::vector<BYTE>& out) const { out.insert(out.end(), m_sessionId.begin(), m_sessionId.end()); }
    void GetCertKeyX(std::vector<BYTE>& out) const { out.insert(out.end(), m_certKeyX.begin(), m_certKeyX.end()); }
    const std::vector<BYTE>& Random() const { return m_random; }
    const std::vector<BYTE>& RandomClient() const { return m_randomClient; }
    const std::vector<BYTE>& SessionID() const { return m_sessionId; }
    const std::vector<BYTE>& CertKeyX() const { return m_certKeyX; }
    const std::vector<uint32_t>& Ciphers() const { return m_ciphers; }

private:
    uint32_t m_version = 0;
    std::vector<BYTE> m_random;
    std::vector<BYTE> m_randomClient;
    std::vector<BYTE> m_sessionId;
    std::vector<BYTE> m_certKeyX;
    std::vector<uint32_t> m_ciphers;
};
