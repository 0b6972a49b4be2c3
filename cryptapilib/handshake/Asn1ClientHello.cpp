/*
 * Encodes and parses the ClientHello DER held in this object's fields. The vector form of
 * GetClientHello builds the SEQUENCE content in a scratch vector and wraps it only when every
 * append succeeded. The buffer form calls it and copies the result out after a size check.
 * SetClientHello reads into locals and copies them to the members only after the whole message has
 * parsed, so a failure leaves the object as Clear left it.
 */
#include "cryptapilib/handshake/Asn1ClientHello.h"

#include <cstring>

#include "cryptapilib/asn1_der.h"
#include "cryptapilib/handshake/HandshakeDer.h"
#include "include/cryptapi.h"

using namespace asn1der;
using namespace handshakeder;

int CAsn1ClientHello::GetClientHello(std::vector<BYTE>& out) const {
    std::vector<BYTE> content;
    int rc = AppendSmallInteger(content, m_version);
    // issuer and serial number are stored as whole DER elements, so they are copied in as they
    // stand, with no encoding step that could fail.
    content.insert(content.end(), m_issuer.begin(), m_issuer.end());
    content.insert(content.end(), m_serialNumber.begin(), m_serialNumber.end());
    // [0] and [1] are written only when not empty, but [2] is always written, even as an empty
    // set.
    if (rc == DER_OK && !m_random.empty()) rc = AppendContextOctets(content, 0, m_random);
    if (rc == DER_OK && !m_sessionId.empty()) rc = AppendContextOctets(content, 1, m_sessionId);
    if (rc == DER_OK) rc = AppendContextIntegers(content, 2, m_algs);
    // Because the content was built in its own vector, out gains nothing on failure.
    if (rc != DER_OK) return rc;
    return AppendElement(out, TAG_SEQUENCE, content.data(), content.size());
}

int CAsn1ClientHello::GetClientHello(BYTE* out, ULONG* outLen) const {
    if (outLen == nullptr) return CRYPT_ERR_NULL_ARGUMENT;
    std::vector<BYTE> der;
    int rc = GetClientHello(der);
    if (rc != DER_OK) return rc;
    const ULONG size = static_cast<ULONG>(der.size());
    if (out != nullptr) {
        // A short buffer gets the needed size and no bytes: with 120 bytes of DER and *outLen of
        // 100, *outLen becomes 120, the call returns the too-small code and out is left untouched.
        if (*outLen < size) {
            *outLen = size;
            return CRYPT_ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(out, der.data(), der.size());
    }
    *outLen = size;
    return CRYPT_OK;
}

int CAsn1ClientHello::SetClientHello(const BYTE* data, size_t len) {
    // The object is emptied before any check, so stale fields never survive a failed parse.
    Clear();
    if (data == nullptr) return DER_ERR_NULL;
    DerCursor message(data, len);
    DerCursor hello;
    int rc = message.enter(TAG_SEQUENCE, hello);
    if (rc != DER_OK) return MessageCode(rc);

    uint32_t version = 0;
    rc = ReadSmallInteger(hello, version);
    if (rc != DER_OK) return MessageCode(rc);
    Element issuer, serial;
    rc = hello.next(TAG_SEQUENCE, issuer);
    if (rc == DER_OK) rc = hello.next(TAG_INTEGER, serial);
    if (rc != DER_OK) return MessageCode(rc);

    BYTE tag = 0;
    // Only the high four bits are compared, so any context number passes here, but at least one
    // context element must follow the serial number.
    if (!hello.peekTag(tag) || (tag & 0xF0) != TAG_CONTEXT) return CRYPT_ERR_MALFORMED;
    std::vector<BYTE> random, sessionId;
    std::vector<uint32_t> algs;
    while (!hello.atEnd()) {
        int n = 0;
        Element el;
        // Numbers other than 0 to 2 leave rc at DER_OK, so those elements are stepped over unread.
        rc = hello.nextContext(n, el);
        if (rc == DER_OK) {
            if (n == 0)
                rc = ReadContextOctets(el, random);
            else if (n == 1)
                rc = ReadContextOctets(el, sessionId);
            else if (n == 2)
                rc = ReadContextIntegers(el, algs);
        }
        if (rc != DER_OK) return MessageCode(rc);
    }

    m_version = version;
    // whole() plus totalLen keeps the tag and length bytes, which lets GetClientHello write them
    // back unchanged.
    m_issuer.assign(issuer.whole(), issuer.whole() + issuer.totalLen);
    m_serialNumber.assign(serial.whole(), serial.whole() + serial.totalLen);
    m_random.swap(random);
    m_sessionId.swap(sessionId);
    m_algs.swap(algs);
    return CRYPT_OK;
}

void CAsn1ClientHello::Clear() {
    m_version = 0;
    m_issuer.clear();
    m_serialNumber.clear();
    m_random.clear();
    m_sessionId.clear();
    m_algs.clear();
}
