/*
 * Parses and builds the signed ServerHello content in the same way as the ClientHello. Parsing
 * reads into locals and copies them to the members only at the end. Encoding builds the content
 * first and wraps it in a SEQUENCE only when every append succeeded.
 */
#include "cryptapilib/handshake/Asn1TBSignedServerHello.h"

#include "cryptapilib/handshake/HandshakeDer.h"
#include "include/cryptapi.h"

using namespace asn1der;
using namespace handshakeder;

int CAsn1TBSignedServerHello::Set(const BYTE* data, int len) {
    Clear();
    if (data == nullptr) return DER_ERR_NULL;
    // A zero or negative len becomes an empty cursor, so the first enter fails instead of a
    // negative value turning into a huge size_t.
    DerCursor message(data, len > 0 ? static_cast<size_t>(len) : 0);
    DerCursor hello;
    int rc = message.enter(TAG_SEQUENCE, hello);
    if (rc != DER_OK) return MessageCode(rc);

    uint32_t version = 0;
    rc = ReadSmallInteger(hello, version);
    if (rc != DER_OK) return MessageCode(rc);
    Element random;
    rc = hello.next(TAG_OCTET_STRING, random);
    if (rc != DER_OK) return MessageCode(rc);

    BYTE tag = 0;
    // At least one context element must follow the random, whatever its number.
    if (!hello.peekTag(tag) || (tag & 0xF0) != TAG_CONTEXT) return CRYPT_ERR_MALFORMED;
    std::vector<BYTE> randomClient, sessionId, certKeyX;
    std::vector<uint32_t> ciphers;
    while (!hello.atEnd()) {
        int n = 0;
        Element el;
        // Numbers above 3 are skipped without being read.
        rc = hello.nextContext(n, el);
        if (rc == DER_OK) {
            if (n == 0)
                rc = ReadContextOctets(el, randomClient);
            else if (n == 1)
                rc = ReadContextOctets(el, sessionId);
            else if (n == 2)
                rc = ReadContextOctets(el, certKeyX);
            else if (n == 3)
                rc = ReadContextIntegers(el, ciphers);
        }
        if (rc != DER_OK) return MessageCode(rc);
    }

    m_version = version;
    // Only the content bytes of random are kept, not the whole element; Get wraps them in an OCTET
    // STRING again.
    m_random.assign(random.content, random.content + random.contentLen);
    m_randomClient.swap(randomClient);
    m_sessionId.swap(sessionId);
    m_certKeyX.swap(certKeyX);
    m_ciphers.swap(ciphers);
    return CRYPT_OK;
}

int CAsn1TBSignedServerHello::Get(std::vector<BYTE>& out) const {
    std::vector<BYTE> content;
    int rc = AppendSmallInteger(content, m_version);
    // random is always written, as a zero-length OCTET STRING when it is empty.
    if (rc == DER_OK) rc = AppendElement(content, TAG_OCTET_STRING, m_random.data(), m_random.size());
    if (rc == DER_OK && !m_randomClient.empty()) rc = AppendContextOctets(content, 0, m_randomClient);
    if (rc == DER_OK && !m_sessionId.empty()) rc = AppendContextOctets(content, 1, m_sessionId);
    if (rc == DER_OK && !m_certKeyX.empty()) rc = AppendContextOctets(content, 2, m_certKeyX);
    // [3] is written even when there are no ciphers.
    if (rc == DER_OK) rc = AppendContextIntegers(content, 3, m_ciphers);
    if (rc != DER_OK) return rc;
    return AppendElement(out, TAG_SEQUENCE, content.data(), content.size());
}

void CAsn1TBSignedServerHello::Clear() {
    m_version = 0;
    m_random.clear();
    m_randomClient.clear();
    m_sessionId.clear();
    m_certKeyX.clear();
    m_ciphers.clear();
}
