#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/Mass2NameSeries.h"

// The CKA_ID values PKCS#11 callers give a Mass2 container's signing pair and certificates. The
// card keeps no attributes, so the library keeps them in a record of its own in the application,
// one per container, which the application's file list does not show:
//   - made with rights that only the user's PIN lets write (read by anyone, so that a public key
//     is found by its identifier before the log-in); a file at a record name with other rights,
//     or whose bytes are not a whole record of the container, is no record: it is passed over;
//   - each identifier is kept with the SM3 digest of what it was given for (the public key as
//     the card answers it, the certificate's DER): a key or certificate made again in the
//     container, or a container deleted and made again under its name, takes none of them;
//   - the newest record (the highest sequence number) counts; writing one makes its file first,
//     zero-filled (which counts as none) and before the key or certificate is made, so that a
//     card without room refuses the call before anything changes; its bytes then go in, the tag
//     last, and the older records are deleted.
// Record names: "~i" and 24 hexadecimal digits: the first 16 those of the container name's SM3
// digest, the last 8 the next ones of the digest with the record's number added (exclusive or).
// Record: 'P' 'I', the container name's SM3 digest (32), the sequence number (4, big-endian), the
// number of entries (1); each entry: its kind (1), the digest (32), the identifier's length (1)
// and the identifier.
class CMass2KeyIds {
public:
    // What an identifier is kept for.
    enum Kind : unsigned char {
        kSigningPublic = 1,
        kSigningPrivate = 2,
        kExchangeCert = 3,
        kSigningCert = 4,
        kCACert = 5,
    };
    using Digest = std::array<unsigned char, 32>;
    struct Entry {
        unsigned char kind = 0;
        Digest digest{};
        std::vector<unsigned char> id;
        bool operator==(const Entry& o) const { return kind == o.kind && digest == o.digest && id == o.id; }
    };
    // The longest identifier kept.
    static constexpr size_t kLongestId = 64;

    // For the container `container` of the application `app`, whose commands go through `mgr`;
    // `largest` is the card's largest command data length (0: no limit).
    CMass2KeyIds(CApduMgrMass2& mgr, uint16_t app, const std::string& container, unsigned largest);

    // Whether a name is of the records' form (never shown, never made as a file of its own).
    static bool IsRecordName(const std::string& name);
    static Digest DigestOf(const std::vector<unsigned char>& bytes);

    // The entries of the container's newest record; none when it has none. Only a failure to
    // reach the key is answered.
    uint32_t Read(std::vector<Entry>& entries);
    // After Read: makes the file of a record of `entries` (zero-filled: no record yet), at the
    // first record name no file holds. The card's refusal (no room, no right to make files) is
    // answered.
    uint32_t Prepare(const std::vector<Entry>& entries);
    // Fills the prepared file with `entries` (their digests now known; the same sizes), then
    // deletes the container's other records.
    uint32_t Commit(const std::vector<Entry>& entries);
    // Deletes the prepared file (the key or certificate was not made).
    void Abort();
    // Deletes what the caller may delete at the container's record names.
    uint32_t Clear();

private:
    std::string Name(uint32_t number) const;
    uint32_t Names(std::vector<std::string>& names);
    static std::vector<unsigned char> Encode(const Digest& container, uint32_t sequence,
                                             const std::vector<Entry>& entries);
    bool Decode(const std::vector<unsigned char>& bytes, uint32_t& sequence, std::vector<Entry>& entries) const;

    CApduMgrMass2& m_mgr;
    uint16_t m_app;
    Digest m_container{};
    CMass2NameSeries m_names;  // the container's record names
    unsigned m_largest;
    // Between Prepare and Commit: the prepared file, the sequence it takes, and the names of the
    // container's records it replaces.
    std::string m_prepared;
    uint32_t m_sequence = 0;
    std::vector<std::string> m_older;
};
