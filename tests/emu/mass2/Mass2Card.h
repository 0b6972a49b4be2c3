#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "emu/AnswerFilter.h"
#include "emu/mass2/Mass2CardCrypto.h"

// A software Mass2 key, written from the card's side: a card information record, a device
// authentication key, applications with two PINs and their try counters, files and containers
// addressed by name. One handler per instruction byte; a GET RANDOM leaves a random that the next
// command may consume (device authentication, PIN verification, secure-messaging MACs). Commands
// arrive in the family's extended form: header, then 00 and a 2-byte length with the data, and
// an optional 2-byte expected length. Faults are switched on per test.
namespace mass2emu {

constexpr uint16_t SW_OK = 0x9000;

struct Apdu {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    Bytes data;
    bool hasLe = false;
    unsigned le = 0;  // 0: no limit
    Bytes raw;
};

struct Response {
    Bytes data;
    uint16_t sw = SW_OK;
    static Response Sw(uint16_t sw) {
        Response r;
        r.sw = sw;
        return r;
    }
    static Response Ok(Bytes d = {}) {
        Response r;
        r.data = std::move(d);
        return r;
    }
};

struct CardFile {
    Bytes content;
    uint32_t readRights = 0;
    uint32_t writeRights = 0;
};

struct CardContainer {
    uint16_t id = 0;
    std::string name;
    uint8_t type = 0;  // 0 none, 1 RSA, 2 ECC
    uint32_t signKeyWord = 0, exchKeyWord = 0;
    std::map<uint8_t, Bytes> certificates;  // kind 0 exchange, 1 signing, 2 CA
    // SM2 key pairs: index 0 signing, 1 exchange; d, X, Y of 32 bytes (empty: none).
    Bytes eccD[2], eccX[2], eccY[2];
    // RSA key pairs, the same indexes: n of k bytes, e of 4, the CRT parts of k/2 (empty: none).
    struct Rsa {
        Bytes n, e, p, q, dp, dq, qinv;
    } rsa[2];
};

struct CardPin {
    std::string value;
    std::string initial;
    uint8_t maxTries = 0;
    uint8_t triesLeft = 0;
};

// GM/T 0016 access rights: a mask of the accounts that may act (0x01 administrator, 0x10 user);
// 0xFF anyone, 0x00 no one.
constexpr uint32_t kRightsAdmin = 0x01;
constexpr uint32_t kRightsUser = 0x10;
constexpr uint32_t kRightsAnyone = 0xFF;

struct CardApplication {
    uint16_t id = 0;
    std::string name;
    CardPin pins[2];  // 0 administrator, 1 user
    bool loggedIn[2] = {false, false};
    uint32_t createFileRights = 0;
    uint8_t param1 = 0, param2 = 0;
    uint16_t param3 = 0;
    bool open = false;
    std::map<std::string, CardFile> files;
    std::vector<CardContainer> containers;
    uint16_t nextContainerId = 1;
};

// The application or container id that names none (a session key of the device).
constexpr uint16_t kNoOwner = 0xFFFF;

// A session key the card holds, with the cipher or MAC session running on it.
struct CardSessionKey {
    uint32_t algId = 0;
    Bytes key;
    uint16_t app = 0, con = 0;  // kNoOwner, kNoOwner: a device-level key
    // Session state.
    bool active = false;
    bool encrypt = true;
    bool mac = false;
    uint32_t mode = 0;     // low byte of the session's algorithm: 1 ECB, 2 CBC, 0x10 MAC
    uint32_t padding = 0;  // 0 none, 1 PKCS#7
    Bytes iv;
    Bytes pending;
};

// A key agreement the sponsor has started: its temporary key pair and its identifier.
struct CardAgreement {
    uint16_t app = 0, con = 0;
    uint32_t algId = 0;
    Bytes r, rx, ry;  // the temporary private key and public point
    Bytes id;
};

// The digest session (one per card).
struct CardDigest {
    bool active = false;
    int alg = 0;  // 1 SM3, 2 SHA-1, 4 SHA-256
    Bytes data;   // everything absorbed so far (the emulator hashes at the end)
};

// Faults a test switches on; each applies until cleared.
struct CardFaults {
    std::map<uint8_t, uint16_t> statusFor;  // INS -> this status word instead of running it
    std::map<uint8_t, size_t> truncateTo;   // INS -> answer data cut to this many bytes
    std::map<uint8_t, Bytes> answerFor;     // INS -> this answer data with 90 00 instead
    size_t randomLength = 0;                // GET RANDOM gives this many bytes (0: as asked)
    int refuseAfter = -1;                   // >= 0: that many commands run, the next gets refuseSw
    uint16_t refuseSw = 0x6A84;
};

class Mass2Card {
public:
    using Handler = std::function<Response(Mass2Card&, const Apdu&)>;

    Mass2Card();

    // One frame 0x12, length (2 bytes), APDU in; the answer frame (a head byte, the length, the
    // data and status word) out. A malformed frame gets an answer with 6700.
    Bytes ProcessFrame(const Bytes& frame);
    // One APDU in; answer data and status word out.
    Bytes Process(const Bytes& apdu);

    void RegisterHandler(uint8_t ins, Handler h) { m_handlers[ins] = std::move(h); }

    // The random of the last GET RANDOM, taken by the command that uses it (empty: none).
    Bytes TakeRandom();
    // Checks the 4 MAC bytes that end a secure-messaging command under `key`, started from the
    // pending random (consumed).
    bool CheckMac(const Bytes& key, const Apdu& a);

    CardApplication* AppById(uint16_t id);
    CardApplication* AppByName(const std::string& name);
    // The card information record as the card sends it (big-endian numbers).
    Bytes DevInfoRecord() const;
    // Whether the logged-in PINs of the application satisfy `rights`.
    static bool Allowed(const CardApplication& app, uint32_t rights);
    // Status word for an action that needs the user PIN of the application: 9000 when it is
    // logged in, else 6982.
    static uint16_t NeedUser(const CardApplication& app);
    // The application and container that app, con at `at` in the data name (null when none).
    CardContainer* ContainerAt(const Bytes& data, size_t at, CardApplication** app = nullptr);
    // A new session key of `algId` (SM1, SSF33 or SM4 family) held for app, con; 0 when the
    // algorithm is not one the card holds.
    uint16_t NewSessionKey(uint32_t algId, const Bytes& key, uint16_t app, uint16_t con);

    // --- state
    Bytes devAuthKey;  // 16 bytes
    bool devAuthenticated = false;
    // A card that keeps its device authentication through a refused one (the refusal still costs
    // a try); set per run (TOKEN_EMU_MASS2_KEEPS_AUTH), not saved.
    bool keepsAuthOnRefusal = false;
    // Failed device authentications left before the card refuses any (6983); a success resets it.
    uint8_t devAuthMaxTries = 8;
    uint8_t devAuthTriesLeft = 8;
    std::string serialNumber = "M2EMU0001";
    std::string label = "Mass2 emulated";
    std::string manufacturer = "Emulated card maker";
    uint8_t hwVersion[2] = {1, 2};
    uint8_t fwVersion[2] = {3, 4};
    uint16_t maxDataLength = 0x0800;
    uint32_t totalSpace = 0x10000;
    std::vector<CardApplication> apps;
    uint16_t nextAppId = 0x0101;
    std::map<uint16_t, CardSessionKey> sessionKeys;
    uint16_t nextKeyId = 0x0011;
    CardDigest digest;
    std::map<uint32_t, CardAgreement> agreements;
    uint32_t nextAgreement = 0x00A00001;
    Bytes pendingRandom;
    std::vector<Bytes> randomsGiven;  // every GET RANDOM answer, in order
    CardFaults faults;
    std::vector<Bytes> received;  // every APDU, in order
    // Every answer to an APDU passes through it, when set.
    emu::AnswerFilter answerFilter;

private:
    std::map<uint8_t, Handler> m_handlers;
};

bool ParseApdu(const Bytes& raw, Apdu& a);

// Handler groups, registered by the constructor.
void RegisterDeviceCommands(Mass2Card& card);
void RegisterFileCommands(Mass2Card& card);
void RegisterSessionCommands(Mass2Card& card);
void RegisterEccCommands(Mass2Card& card);
void RegisterRsaCommands(Mass2Card& card);
void RegisterAgreementCommands(Mass2Card& card);

}  // namespace mass2emu
