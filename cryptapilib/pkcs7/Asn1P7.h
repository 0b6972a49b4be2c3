#pragma once
#include <vector>

#include "util/base_types.h"
#include "util/export.h"

// A PKCS#7 (RFC 2315) signedData message with one signer, kept as eight raw pieces: SetP7 cuts
// them out of a message, GetP7 puts a message together from them around fixed elements
// (versions 1, the data and signedData identifiers). Part of token-lib's exported interface:
// SetP7 and GetP7 are exported under their decorated names; the rest is inline.
class CAsn1P7 {
public:
    // Flags of GetP7.
    enum : unsigned {
        P7_WITH_DATA = 1,       // the content info carries [0] { OCTET STRING { data } }
        P7_WITH_CERT = 2,       // a certificates element [0] { cert } is written
        P7_NO_SIGNER_INFO = 4,  // the signerInfos SET is empty
    };
    // Result code of the buffer form of GetP7 for a short buffer.
    static constexpr int P7_ERR_BUFFER_TOO_SMALL = 9;

    void SetOID0(const BYTE* p, int len) { Assign(m_oid0, p, len); }
    void SetData(const BYTE* p, int len) { Assign(m_data, p, len); }
    void SetCert(const BYTE* p, int len) { Assign(m_cert, p, len); }
    void SetIssuer1(const BYTE* p, int len) { Assign(m_issuer1, p, len); }
    void SetSerial(const BYTE* p, int len) { Assign(m_serial, p, len); }
    void SetOID1(const BYTE* p, int len) { Assign(m_oid1, p, len); }
    void SetOID2(const BYTE* p, int len) { Assign(m_oid2, p, len); }
    void SetSignature1(const BYTE* p, int len) { Assign(m_signature1, p, len); }

    void GetOID0(std::vector<BYTE>& out) const { Append(out, m_oid0); }
    void GetData(std::vector<BYTE>& out) const { Append(out, m_data); }
    void GetCert(std::vector<BYTE>& out) const { Append(out, m_cert); }
    void GetIssuer1(std::vector<BYTE>& out) const { Append(out, m_issuer1); }
    void GetSerial(std::vector<BYTE>& out) const { Append(out, m_serial); }
    void GetOID1(std::vector<BYTE>& out) const { Append(out, m_oid1); }
    void GetOID2(std::vector<BYTE>& out) const { Append(out, m_oid2); }
    void GetSignature1(std::vector<BYTE>& out) const { Append(out, m_signature1); }

    // Parses a signedData ContentInfo into the eight pieces (all emptied first). Returns 0 or the
    // first DER decoding failure (1 length, 4 null input, 5 unexpected tag).
    TOKEN_EXPORT int SetP7(const BYTE* data, int len);
    // Appends the message; returns 0, or the encoder's code when a piece is too long to encode
    // (nothing is appended then).
    TOKEN_EXPORT int GetP7(std::vector<BYTE>& out, unsigned flags) const;
    // The message into a caller's buffer: a null buffer asks for the size, a short one gives 9.
    TOKEN_EXPORT int GetP7(BYTE* out, ULONG* outLen, unsigned flags) const;

    std::vector<BYTE> m_oid0;        // content of the digestAlgorithms SET
    std::vector<BYTE> m_data;        // content of the OCTET STRING in the content info's [0]
    std::vector<BYTE> m_cert;        // content of the certificates [0]
    std::vector<BYTE> m_issuer1;     // first signer's issuer Name, whole element
    std::vector<BYTE> m_serial;      // first signer's serialNumber, whole INTEGER element
    std::vector<BYTE> m_oid1;        // first signer's digestAlgorithm, whole element
    std::vector<BYTE> m_oid2;        // first signer's digestEncryptionAlgorithm, whole element
    std::vector<BYTE> m_signature1;  // first signer's encryptedDigest, content of its OCTET STRING

private:
    static void Assign(std::vector<BYTE>& v, const BYTE* p, int len) {
        if (p && len > 0)
            v.assign(p, p + len);
        else
            v.clear();
    }
    static void Append(std::vector<BYTE>& out, const std::vector<BYTE>& v) {
        out.insert(out.end(), v.begin(), v.end());
    }
    void ClearAll();
};
