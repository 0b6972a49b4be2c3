#pragma once
// What a program without the PIN can do to a Mass2 key: raw commands to its application
// "Default" through SKF_Transmit, and the names where the library stages a file's writes of
// several commands.
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tokenh_lib/program/RawCommands.h"
#include "tokenh_lib/program/SharedKeySupport.h"

namespace rawkey {

// The names the library keeps for itself: the prefix, 16 digits of the SM3 digest of what they
// are kept for, and 8 more that are the digest's next ones with the name's number added
// (exclusive or). Made here with OpenSSL.
inline std::string KeptName(const char* prefix, const std::string& of, unsigned number) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(of.data(), of.size(), digest, &n, EVP_sm3(), nullptr);
    for (int i = 0; i < 4; ++i) digest[8 + i] ^= static_cast<unsigned char>(number >> (24 - 8 * i));
    static const char kHex[] = "0123456789abcdef";
    std::string name = prefix;
    for (int i = 0; i < 12; ++i) name += {kHex[digest[i] >> 4], kHex[digest[i] & 0x0F]};
    return name;
}

// The stage names of a file ("~w").
inline std::string StageName(const std::string& file, unsigned number) { return KeptName("~w", file, number); }
// The names of a container's CKA_ID records ("~i").
inline std::string KeyIdName(const std::string& container, unsigned number) {
    return KeptName("~i", container, number);
}

inline Bytes Be16(size_t v) { return {static_cast<BYTE>(v >> 8), static_cast<BYTE>(v)}; }

// Raw commands to "Default" of the Mass2 key, after its log-ins were ended.
struct RawMass2 {
    RawMass2() {
        if ((rc = SKF(SKF_ConnectDev)(sharedkey::kMass2.device, &dev)) != SAR_OK) return;
        HAPPLICATION app = nullptr;
        if ((rc = SKF(SKF_OpenApplication)(dev, sharedkey::kApp, &app)) != SAR_OK) return;
        rc = SKF(SKF_ClearSecureState)(app);
        SKF(SKF_CloseApplication)(app);
        if (rc != SAR_OK) return;
        const std::string name = sharedkey::kApp;
        Bytes open{0x80, 0x26, 0x00, 0x00, 0x00, 0x00, static_cast<BYTE>(name.size())};
        open.insert(open.end(), name.begin(), name.end());
        Bytes answer;
        if ((rc = Send(open, &answer)) == SAR_OK && answer.size() < 10) rc = SAR_FAIL;
        if (rc == SAR_OK) id = {answer[8], answer[9]};
    }
    ~RawMass2() {
        if (dev) SKF(SKF_DisConnectDev)(dev);
    }
    RawMass2(const RawMass2&) = delete;
    RawMass2& operator=(const RawMass2&) = delete;

    ULONG Send(const Bytes& apdu, Bytes* answer = nullptr) { return Transmit(dev, apdu, answer); }
    // CREATE FILE: the name (32 bytes, zero-filled), size, read and write rights (big-endian).
    ULONG Create(const std::string& name, unsigned size, BYTE read, BYTE write) {
        Bytes apdu{0x80, 0x30, id[0], id[1], 0x00, 0x00, 44};
        Bytes field(name.begin(), name.end());
        field.resize(32, 0);
        apdu.insert(apdu.end(), field.begin(), field.end());
        apdu.insert(apdu.end(), {static_cast<BYTE>(size >> 24), static_cast<BYTE>(size >> 16),
                                 static_cast<BYTE>(size >> 8), static_cast<BYTE>(size), 0, 0, 0, read, 0, 0, 0, write});
        return Send(apdu);
    }
    // WRITE FILE at `offset`.
    ULONG Write(const std::string& name, unsigned offset, const Bytes& data) {
        Bytes body = id;
        for (const Bytes& part : {Be16(offset), Be16(name.size())}) body.insert(body.end(), part.begin(), part.end());
        body.insert(body.end(), name.begin(), name.end());
        const Bytes length = Be16(data.size());
        body.insert(body.end(), length.begin(), length.end());
        body.insert(body.end(), data.begin(), data.end());
        Bytes apdu{0x80, 0x3A, 0x00, 0x00, 0x00};
        const Bytes lc = Be16(body.size());
        apdu.insert(apdu.end(), lc.begin(), lc.end());
        apdu.insert(apdu.end(), body.begin(), body.end());
        return Send(apdu);
    }
    // READ FILE: at most `length` bytes from `offset`.
    ULONG Read(const std::string& name, unsigned offset, unsigned length, Bytes& out) {
        Bytes body = id;
        for (const Bytes& part : {Be16(offset), Be16(length), Be16(name.size())})
            body.insert(body.end(), part.begin(), part.end());
        body.insert(body.end(), name.begin(), name.end());
        Bytes apdu{0x80, 0x38, 0x00, 0x00, 0x00};
        const Bytes lc = Be16(body.size()), le = Be16(length);
        apdu.insert(apdu.end(), lc.begin(), lc.end());
        apdu.insert(apdu.end(), body.begin(), body.end());
        apdu.insert(apdu.end(), le.begin(), le.end());
        return Send(apdu, &out);
    }
    // The application's file names, stages and all.
    std::vector<std::string> Names() {
        Bytes answer;
        if (Send({0x80, 0x34, id[0], id[1], 0x00, 0x00, 0x00}, &answer) != SAR_OK) return {"(no list)"};
        std::vector<std::string> names;
        for (auto at = answer.begin(); at != answer.end() && *at;) {
            const auto end = std::find(at, answer.end(), 0);
            names.emplace_back(at, end);
            at = end == answer.end() ? end : end + 1;
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    DEVHANDLE dev = nullptr;
    Bytes id{0, 0};
    ULONG rc = SAR_OK;
};

}  // namespace rawkey
