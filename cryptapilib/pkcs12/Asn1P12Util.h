#pragma once
#include <vector>

// Keyed primitives of PKCS#12 (RFC 7292): the password-based key derivation of appendix B with
// SHA-1, and HMAC (RFC 2104) with SHA-1 and MD5. Static functions only; nothing to free.
class CAsn1P12Util {
public:
    CAsn1P12Util() = delete;

    // Iteration counts above this are refused. Files in use carry 1 to a few ten thousand
    // iterations; each iteration is one SHA-1 computation per 20 derived octets, so the bound
    // keeps a hostile file from holding the caller for more than a fraction of a second per key.
    static constexpr int kMaxIterations = 1000000;

    // Purpose bytes of the derivation (RFC 7292 B.3).
    enum : unsigned char { ID_KEY = 1, ID_IV = 2, ID_MAC = 3 };

    // out: 20 octets.
    static void HMacSHA1(const unsigned char* data, int dataLen, const unsigned char* key, int keyLen,
                         unsigned char* out);
    // out: 16 octets.
    static void HMacMd5(const unsigned char* data, int dataLen, const unsigned char* key, int keyLen,
                        unsigned char* out);

    // Appends n derived octets to out. The secret is already in BMPString form (big-endian UCS-2
    // with its two-octet terminator). Returns false, appending nothing, for a negative length or
    // an iteration count above kMaxIterations; counts of 0 and 1 both mean one hash.
    static bool DeriveKeyUni(const unsigned char* salt, int saltLen, int iterations, const unsigned char* secret,
                             int secretLen, unsigned char id, int n, std::vector<unsigned char>& out);
    // The same for a secret of 8-bit characters (each stands for the code point of the same value);
    // secretLen -1 means NUL-terminated.
    static bool DeriveKeyAsc(const unsigned char* salt, int saltLen, int iterations, const char* secret, int secretLen,
                             unsigned char id, int n, std::vector<unsigned char>& out);
};
