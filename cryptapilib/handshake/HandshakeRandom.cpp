/*
 * Draws the exchange's random values from SecureRandomFill, keeping only non-zero bytes.
 */
#include "cryptapilib/handshake/HandshakeRandom.h"

#include "util/SecureRandom.h"

bool CHandshakeRandom::NonZeroBytes(size_t n, std::vector<BYTE>& out) {
    std::vector<BYTE> bytes;
    bytes.reserve(n);
    BYTE pool[64];
    // Draws 64 bytes at a time and keeps the non-zero ones until n are kept; for n of 0 an empty
    // vector is stored.
    while (bytes.size() < n) {
        if (!SecureRandomFill(pool, sizeof(pool))) return false;
        for (BYTE b : pool)
            if (b != 0 && bytes.size() < n) bytes.push_back(b);
    }
    out.swap(bytes);
    return true;
}

bool CHandshakeRandom::ClientRandom(std::vector<BYTE>& out) {
    std::vector<BYTE> random;
    if (!NonZeroBytes(kClientRandomDrawn, random)) return false;
    // The 16 drawn bytes are padded with 4 zero bytes to the 20-byte length.
    random.resize(kClientRandomLength, 0);
    out.swap(random);
    return true;
}

bool CHandshakeRandom::ServerRandom(std::vector<BYTE>& out) { return NonZeroBytes(kServerRandomLength, out); }

bool CHandshakeRandom::SessionID(std::vector<BYTE>& out) { return NonZeroBytes(kSessionIdLength, out); }
