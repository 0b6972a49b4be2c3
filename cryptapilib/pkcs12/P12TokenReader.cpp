/*
 * Reads an RSA private key and its X.509 certificate out of a PFX protected by a PIN. P12ReadToken
 * parses the PFX, checks its MAC, then walks the SEQUENCE of content infos in the authSafe and
 * hands each to a Reader. Reader sends data contents straight to Bags and encryptedData contents
 * through P12PbeDecrypt first; Bags dispatches each safe bag by type to ShroudedKey, PlainKey or
 * Certificate, while m_haveKey and m_haveCert keep the first key and certificate and skip later
 * ones. When a structure does not parse, the Unparsed helpers re-read just its algorithm
 * identifier to tell another scheme from damage.
 */
#include "cryptapilib/pkcs12/P12TokenReader.h"

#include "cryptapilib/asn1_der.h"
#include "cryptapilib/pkcs12/Asn1P12.h"
#include "cryptapilib/pkcs12/P12PbeCipher.h"
#include "cryptapilib/pkcs7/Asn1P7SignedData.h"
#include "cryptapilib/pkcs8/Asn1P8PrivateKeyInfo.h"

using namespace asn1der;

namespace {

const char kRsaEncryption[] = "\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01";  // 1.2.840.113549.1.1.1

// The parsers take int lengths, so every size is checked against 0x7FFFFFFF, the largest 32-bit
// int.
bool FitsInt(size_t n) { return n <= 0x7FFFFFFF; }

// The content octets of an INTEGER without leading zero octets.
void Number(const CAsn1Integer& value, SecureBytes& out) {
    // An INTEGER 00 C3 ... yields C3 ...; an all-zero value yields an empty result, which
    // PrivateKeyInfo refuses for the modulus, public exponent and primes.
    const std::vector<BYTE>& v = value.Data();
    size_t skip = 0;
    while (skip < v.size() && v[skip] == 0) ++skip;
    out.assign(v.data() + skip, v.size() - skip);
}

// Whether an algorithm identifier names one of the PBE schemes of PKCS#12 that can be deciphered.
bool KnownScheme(DerCursor alg) {
    Element oid;
    // Only the OID is read; the parameters after it are not looked at.
    if (alg.next(TAG_OID, oid) != DER_OK) return false;
    const CAsn1ObjectIdentifier id(oid.content, static_cast<int>(oid.contentLen));
    for (const char* known : {asn1oid::kPbeSha1TripleDesCbc, asn1oid::kPbeSha1Rc2_128Cbc, asn1oid::kPbeSha1Rc2_40Cbc})
        if (id == CAsn1ObjectIdentifier(known)) return true;
    return false;
}

// For a structure that did not parse: P12_ERR_UNSUPPORTED when it is enciphered under another
// scheme (PBES2, whose parameters are no pbeParams), else P12_ERR_CONTENT. `cur` stands at the
// algorithm identifier's SEQUENCE.
int Unparsed(DerCursor cur) {
    DerCursor alg;
    // Damage in the SEQUENCE itself is a content error; a known PBE scheme whose structure still
    // failed to parse is damage, and any other algorithm is reported as unsupported.
    if (cur.enter(TAG_SEQUENCE, alg) != DER_OK || !FitsInt(alg.remaining())) return P12_ERR_CONTENT;
    if (KnownScheme(alg)) return P12_ERR_CONTENT;
    return P12_ERR_UNSUPPORTED;
}

// The shrouded key bag's algorithm: SEQUENCE { OID, [0] SEQUENCE { algorithm, ... } }.
int UnparsedKeyBag(const std::vector<BYTE>& der) {
    DerCursor top(der.data(), der.size()), bag, info;
    Element oid, value;
    int n = -1;
    // n starts at -1 so a failed nextContext cannot leave it looking like [0].
    if (top.enter(TAG_SEQUENCE, bag) != DER_OK || bag.next(TAG_OID, oid) != DER_OK ||
        bag.nextContext(n, value) != DER_OK || n != 0)
        return P12_ERR_CONTENT;
    // The [0] value holds the EncryptedPrivateKeyInfo SEQUENCE; once entered, info stands at its
    // algorithm identifier.
    DerCursor inner(value.content, value.contentLen);
    if (inner.enter(TAG_SEQUENCE, info) != DER_OK) return P12_ERR_CONTENT;
    return Unparsed(info);
}

// EncryptedData: SEQUENCE { version, SEQUENCE { content type, algorithm, [0] ... } }.
int UnparsedEncryptedData(const std::vector<BYTE>& der) {
    DerCursor top(der.data(), der.size()), data, eci;
    Element version, type;
    // After the version and the content type, eci stands at the contentEncryptionAlgorithm.
    if (top.enter(TAG_SEQUENCE, data) != DER_OK || data.next(TAG_INTEGER, version) != DER_OK ||
        data.enter(TAG_SEQUENCE, eci) != DER_OK || eci.next(TAG_OID, type) != DER_OK)
        return P12_ERR_CONTENT;
    return Unparsed(eci);
}

class Reader {
public:
    // Only references are kept: the PIN and out must outlive the Reader, and each bag read writes
    // into out at once.
    Reader(const char* pin, P12TokenContent& out) : m_pin(pin), m_out(out) {}

    // One content info of the authenticated safe.
    int ContentInfo(const CAsn1ContentInfo& info) {
        const CAsn1ObjectIdentifier kData(asn1oid::kPkcs7Data);
        const CAsn1ObjectIdentifier kEncrypted(asn1oid::kPkcs7EncryptedData);
        // A data content's OCTET STRING holds a SafeContents, read as it is.
        if (info.m_contentType == kData) {
            std::vector<BYTE> bags;
            if (P12DataContent(info, bags) != P12_OK) return P12_ERR_CONTENT;
            return Bags(bags.data(), bags.size());
        }
        if (info.m_contentType == kEncrypted) {
            auto it = info.m_content.find(0);
            if (it == info.m_content.end() || !FitsInt(it->second.size())) return P12_ERR_CONTENT;
            CAsn1P12encryptData encrypted;
            // A failed parse goes through UnparsedEncryptedData, so a scheme such as PBES2 gives
            // P12_ERR_UNSUPPORTED instead of a content error.
            if (encrypted.Set(it->second.data(), static_cast<int>(it->second.size())) != DER_OK)
                return UnparsedEncryptedData(it->second);
            const CAsn1P12encryptCert& eci = encrypted.m_encryptedContentInfo;
            // The cipher text sits under entry 0 of the EncryptedContentInfo; without it there is
            // nothing to decipher.
            auto enc = eci.m_content.find(0);
            if (enc == eci.m_content.end()) return P12_ERR_CONTENT;
            SecureBytes plain;
            int rc = Decrypt(eci.m_contentEncryptionAlgorithm, enc->second.data(), enc->second.size(), plain);
            if (rc != P12_OK) return rc;
            return Bags(plain.data(), plain.size());
        }
        // An enveloped (public-key protected) safe, or anything else, is not what a token reads.
        return P12_ERR_UNSUPPORTED;
    }

private:
    int Decrypt(const CAsn1P12encryptAlrogithm& alg, const BYTE* in, size_t len, SecureBytes& plain) {
        // -1 passes the PIN as a NUL-terminated string.
        const int rc = P12PbeDecrypt(alg, m_pin, -1, in, len, plain);
        // The MAC matched, so the PIN is right: a cipher text that does not decipher is damage.
        return rc == P12_ERR_DECRYPT ? P12_ERR_CONTENT : rc;
    }

    int Bags(const BYTE* data, size_t len) {
        const CAsn1ObjectIdentifier kShrouded(asn1oid::kP12Pkcs8ShroudedKeyBag);
        const CAsn1ObjectIdentifier kKeyBag(asn1oid::kP12KeyBag);
        const CAsn1ObjectIdentifier kCertBag(asn1oid::kP12CertBag);
        if (!FitsInt(len)) return P12_ERR_CONTENT;
        CAsn1P12SafeContents contents;
        if (contents.Set(data, static_cast<int>(len)) != DER_OK) return P12_ERR_CONTENT;
        // Bags are read in order, and the first result other than P12_OK ends the whole read.
        for (const CAsn1Sequence& bag : contents.m_safeBags) {
            const std::vector<BYTE>& body = bag.Data();
            // The bag type is parsed from the start of the SEQUENCE's content, while the bag's
            // whole DER is kept for the typed parsers.
            CAsn1ObjectIdentifier bagId;
            if (!FitsInt(body.size()) || bagId.Set(body.data(), static_cast<int>(body.size())) != DER_OK)
                return P12_ERR_CONTENT;
            std::vector<BYTE> der;
            if (bag.Get(der) != DER_OK || !FitsInt(der.size())) return P12_ERR_CONTENT;
            int rc = P12_OK;
            // Once a key is held, later key bags of either kind are passed over, and likewise
            // later certificate bags; bags of any other type leave rc at P12_OK.
            if (bagId == kShrouded && !m_haveKey) {
                rc = ShroudedKey(der);
            } else if (bagId == kKeyBag && !m_haveKey) {
                rc = PlainKey(body);
            } else if (bagId == kCertBag && !m_haveCert) {
                // A certificate bag that is not X.509 returns P12_ERR_UNSUPPORTED, which ends the
                // read even when a usable certificate bag follows.
                rc = Certificate(der);
            }
            if (rc != P12_OK) return rc;
        }
        return P12_OK;
    }

    int ShroudedKey(const std::vector<BYTE>& der) {
        CAsn1P12Pkcs8ShroudedKeyBag bag;
        if (bag.Set(der.data(), static_cast<int>(der.size())) != DER_OK) return UnparsedKeyBag(der);
        // A bag that parsed without key info is treated as damage.
        if (!bag.m_keyInfo) return P12_ERR_CONTENT;
        const std::vector<BYTE>& enc = bag.m_keyInfo->m_encryptedData.Data();
        SecureBytes plain;
        int rc = Decrypt(bag.m_keyInfo->m_encryptionAlgorithm, enc.data(), enc.size(), plain);
        if (rc != P12_OK) return rc;
        return PrivateKeyInfo(plain.data(), plain.size());
    }

    // keyBag: SEQUENCE { OID, [0] PrivateKeyInfo, attributes }; `body` is the SEQUENCE's content.
    int PlainKey(const std::vector<BYTE>& body) {
        DerCursor cur(body.data(), body.size());
        Element oid, value;
        int n = -1;
        // body is the SEQUENCE's content, so the cursor starts at the bag OID and the [0] holds
        // the PrivateKeyInfo itself.
        if (cur.next(TAG_OID, oid) != DER_OK || cur.nextContext(n, value) != DER_OK || n != 0) return P12_ERR_CONTENT;
        return PrivateKeyInfo(value.content, value.contentLen);
    }

    int PrivateKeyInfo(const BYTE* data, size_t len) {
        const CAsn1ObjectIdentifier kRsa(kRsaEncryption);
        if (!FitsInt(len)) return P12_ERR_CONTENT;
        CAsn1P8PrivateKeyInfo info;
        if (info.Set(data, static_cast<int>(len)) != DER_OK) return P12_ERR_CONTENT;
        // Only rsaEncryption keys are read; any other key type makes the whole read unsupported.
        if (info.m_privateKeyAlgorithm.algorithm != kRsa) return P12_ERR_UNSUPPORTED;
        const std::vector<BYTE>& keyDer = info.m_privateKey.Data();
        CAsn1RSAPrivateKey key;
        if (key.Set(keyDer.data(), static_cast<int>(keyDer.size())) != DER_OK) return P12_ERR_CONTENT;
        // Each number is stored without leading zero octets in the SecureBytes fields of out.
        Number(key.m_modulus, m_out.modulus);
        Number(key.m_publicExponent, m_out.publicExponent);
        Number(key.m_privateExponent, m_out.privateExponent);
        Number(key.m_prime1, m_out.prime1);
        Number(key.m_prime2, m_out.prime2);
        Number(key.m_exponent1, m_out.exponent1);
        Number(key.m_exponent2, m_out.exponent2);
        Number(key.m_coefficient, m_out.coefficient);
        // The private exponent and the CRT values may come out empty; only these four must be
        // present.
        if (m_out.modulus.empty() || m_out.publicExponent.empty() || m_out.prime1.empty() || m_out.prime2.empty())
            return P12_ERR_CONTENT;
        m_haveKey = true;
        return P12_OK;
    }

    int Certificate(const std::vector<BYTE>& der) {
        const CAsn1ObjectIdentifier kX509(asn1oid::kP12X509Certificate);
        CAsn1P12CertBag bag;
        if (bag.Set(der.data(), static_cast<int>(der.size())) != DER_OK) return P12_ERR_CONTENT;
        // SDSI certificates and other kinds are not what a token holds.
        if (bag.m_bagValue.m_certId != kX509) return P12_ERR_UNSUPPORTED;
        const std::vector<BYTE>& cert = bag.m_bagValue.m_certValue.Data();
        CAsn1CertX509 parsed;
        // The certificate is parsed only to confirm it is an X.509 structure; the raw DER is what
        // gets kept.
        if (!FitsInt(cert.size()) || parsed.Set(cert.data(), static_cast<int>(cert.size())) != DER_OK)
            return P12_ERR_CONTENT;
        m_out.certificate = cert;
        m_haveCert = true;
        return P12_OK;
    }

public:
    bool Complete() const { return m_haveKey && m_haveCert; }

private:
    const char* m_pin;
    P12TokenContent& m_out;
    bool m_haveKey = false;
    bool m_haveCert = false;
};

}  // namespace

int P12ReadToken(const BYTE* file, size_t length, const char* pin, P12TokenContent& out) {
    // out is reset first, so every failure returns with empty content.
    out = P12TokenContent();
    if (!file || !pin) return DER_ERR_NULL;
    if (!FitsInt(length)) return DER_ERR_TOO_LONG;
    CAsn1P12 pfx;
    // Any nonzero code from the PFX parser is returned as is.
    if (int rc = pfx.Set(file, static_cast<int>(length))) return rc;
    // Nothing is deciphered before the PIN has opened the MAC.
    if (int rc = P12CheckMac(pfx, pin, -1)) return rc;
    std::vector<BYTE> safe;
    // P12CheckMac already read this content once; it is read again here for the walk.
    if (P12DataContent(pfx.m_authSafe, safe) != P12_OK) return P12_ERR_UNSUPPORTED;

    // Results go into a local first and reach out only after the whole file has been read and both
    // key and certificate were found.
    P12TokenContent read;
    Reader reader(pin, read);
    DerCursor top(safe.data(), safe.size()), infos;
    if (top.enter(TAG_SEQUENCE, infos) != DER_OK) return P12_ERR_CONTENT;
    // Each element of the SEQUENCE is taken whole, header and content, and re-parsed as a
    // ContentInfo; any content info that fails ends the read with its code.
    while (!infos.atEnd()) {
        Element el;
        if (infos.nextAny(el) != DER_OK || !FitsInt(el.totalLen)) return P12_ERR_CONTENT;
        CAsn1ContentInfo info;
        if (info.Set(el.whole(), static_cast<int>(el.totalLen)) != DER_OK) return P12_ERR_CONTENT;
        if (int rc = reader.ContentInfo(info)) return rc;
    }
    // A file without the key pair or without its certificate is not a token this reads.
    if (!reader.Complete()) return P12_ERR_UNSUPPORTED;
    out = std::move(read);
    return P12_OK;
}
