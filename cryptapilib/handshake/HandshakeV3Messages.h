#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "util/base_types.h"

// The binary messages of version 3 of the hello-and-authentication exchange. All header numbers
// are little-endian 16- or 32-bit values; lengths read from a message are checked against the
// message's own length in size_t arithmetic before any field is taken.
namespace hsv3 {

constexpr size_t kMagicLength = 16;
extern const char kServerHelloMagic[];  // "AUTHSERVERHELLO2"
extern const char kClientAuthMagic[];   // "AUTHCLIENTAUTH_2"

constexpr uint16_t kVersion = 3;
constexpr uint32_t kSignatureAlgorithm = 6;  // SHA-1 with RSA
constexpr uint32_t kKeySpecCertificate = 32;

// Whether a message begins with the 16 bytes of a magic text.
bool HasMagic(const BYTE* data, size_t len, const char* magic);

}  // namespace hsv3

// ServerHello: a 32-byte header, then the server random (20), the session ID (16), the client
// random (a), the server's signature of the client random (b) and its signing certificate (c).
struct CServerHello3 {
    static constexpr size_t kHeaderLength = 32;
    static constexpr size_t kFixedBodyLength = 36;  // server random and session ID
    static constexpr size_t kMinLength = kHeaderLength + kFixedBodyLength;

    uint16_t version = hsv3::kVersion;  // as read; written as 3
    std::vector<BYTE> serverRandom;
    std::vector<BYTE> sessionId;
    std::vector<BYTE> clientRandom;
    std::vector<BYTE> signature;
    std::vector<BYTE> cert;

    // Appends the message: 10 when the server random is not 20 bytes, the session ID not 16 or a
    // length does not fit its 16-bit field.
    int Build(std::vector<BYTE>& out) const;
    // Reads a message that begins with the magic text and is long enough for the fields its
    // lengths at offsets 24, 26 and 28 name (bytes after them are not read); else 10.
    int Parse(const BYTE* data, size_t len);
};

// ClientAuth: an 86-byte header, then the server random, the client's signature of it (s), the
// client's signing certificate (k), the session ID's length byte and the session ID. The header
// carries a 4-byte MD5 check value over the whole message and the places of the certificate's
// main fields inside the body.
struct CClientAuth3 {
    static constexpr size_t kHeaderLength = 86;
    static constexpr size_t kCheckOffset = 36;
    static constexpr size_t kCheckLength = 4;

    std::vector<BYTE> serverRandom;
    std::vector<BYTE> signature;
    std::vector<BYTE> cert;
    std::vector<BYTE> sessionId;

    // Appends the message with the certificate's fields located: 10 when the server random is not
    // 20 bytes, the session ID not 16, a length does not fit its 16-bit field or a date is not
    // made of digits; the DER decoder's code when the certificate cannot be walked.
    int Build(std::vector<BYTE>& out) const;
    // Reads a message that begins with the magic text, holds the fields that the lengths at
    // offsets 18, 20, 22, 32 and 34 name and whose check value matches; else 10. Only the
    // signature and the certificate are read.
    int Parse(const BYTE* data, size_t len);

    // The first 4 bytes of the MD5 of a message with its check value taken as zero.
    static void CheckValue(const BYTE* data, size_t len, BYTE out[kCheckLength]);
};
