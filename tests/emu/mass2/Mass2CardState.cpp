/*
 * Turns a Mass2Card into bytes and back. Save writes a magic tag and a version byte, then device
 * settings, applications with their PINs, files and containers, session keys, the running digest,
 * agreements and the pending random, in a fixed order that Load must read in step. Load fills a
 * separate card and copies it into the target only after every field was read and the input is
 * used up, so a rejected image leaves the card as it was. PowerOn clears logins, open flags and
 * session state while stored data stays.
 */
#include "emu/mass2/Mass2CardState.h"

#include "emu/StateCodec.h"

namespace mass2emu {

namespace {

// Load rejects any image that does not start with these four bytes.
constexpr uint8_t kMagic[4] = {'M', '2', 'S', 'T'};
// Load accepts only this exact version, so any change to the layout below needs a new value.
constexpr uint8_t kVersion = 1;

// Each record is read back in exactly the order it was written here.
void SavePin(emu::StateWriter& w, const CardPin& p) {
    w.Text(p.value);
    w.Text(p.initial);
    w.U8(p.maxTries);
    w.U8(p.triesLeft);
}

bool LoadPin(emu::StateReader& r, CardPin& p) {
    return r.Text(p.value) && r.Text(p.initial) && r.U8(p.maxTries) && r.U8(p.triesLeft);
}

void SaveContainer(emu::StateWriter& w, const CardContainer& c) {
    w.U16(c.id);
    w.Text(c.name);
    w.U8(c.type);
    w.U32(c.signKeyWord);
    w.U32(c.exchKeyWord);
    // Maps and lists go out with a 32-bit count first, while fixed arrays go out without one.
    w.U32(static_cast<uint32_t>(c.certificates.size()));
    for (const auto& cert : c.certificates) {
        w.U8(cert.first);
        w.Blob(cert.second);
    }
    // Both key slots are written even when empty: slot 0 holds the signing pair and slot 1 the
    // exchange pair.
    for (int i = 0; i < 2; ++i) {
        w.Blob(c.eccD[i]);
        w.Blob(c.eccX[i]);
        w.Blob(c.eccY[i]);
        const CardContainer::Rsa& k = c.rsa[i];
        // The seven RSA parts always go in the order n, e, p, q, dp, dq, qinv.
        for (const Bytes* b : {&k.n, &k.e, &k.p, &k.q, &k.dp, &k.dq, &k.qinv}) w.Blob(*b);
    }
}

// Fields are read in SaveContainer's order, and reading stops at the first failure.
bool LoadContainer(emu::StateReader& r, CardContainer& c) {
    uint32_t certificates = 0;
    if (!r.U16(c.id) || !r.Text(c.name) || !r.U8(c.type) || !r.U32(c.signKeyWord) || !r.U32(c.exchKeyWord) ||
        !r.U32(certificates))
        return false;
    for (uint32_t i = 0; i < certificates; ++i) {
        uint8_t kind = 0;
        Bytes cert;
        // A repeated certificate kind fails the load rather than overwriting the first one.
        if (!r.U8(kind) || !r.Blob(cert) || !c.certificates.emplace(kind, std::move(cert)).second) return false;
    }
    for (int i = 0; i < 2; ++i) {
        if (!r.Blob(c.eccD[i]) || !r.Blob(c.eccX[i]) || !r.Blob(c.eccY[i])) return false;
        CardContainer::Rsa& k = c.rsa[i];
        for (Bytes* b : {&k.n, &k.e, &k.p, &k.q, &k.dp, &k.dq, &k.qinv})
            if (!r.Blob(*b)) return false;
    }
    return true;
}

void SaveApp(emu::StateWriter& w, const CardApplication& a) {
    w.U16(a.id);
    w.Text(a.name);
    // PINs and login flags are fixed arrays written with no count, so both sides rely on the same
    // array sizes.
    for (const CardPin& p : a.pins) SavePin(w, p);
    for (bool in : a.loggedIn) w.Bool(in);
    w.U32(a.createFileRights);
    w.U8(a.param1);
    w.U8(a.param2);
    w.U16(a.param3);
    w.Bool(a.open);
    w.U32(static_cast<uint32_t>(a.files.size()));
    for (const auto& f : a.files) {
        w.Text(f.first);
        w.Blob(f.second.content);
        w.U32(f.second.readRights);
        w.U32(f.second.writeRights);
    }
    w.U32(static_cast<uint32_t>(a.containers.size()));
    for (const CardContainer& c : a.containers) SaveContainer(w, c);
    w.U16(a.nextContainerId);
}

bool LoadApp(emu::StateReader& r, CardApplication& a) {
    uint32_t files = 0, containers = 0;
    if (!r.U16(a.id) || !r.Text(a.name)) return false;
    for (CardPin& p : a.pins)
        if (!LoadPin(r, p)) return false;
    for (bool& in : a.loggedIn)
        if (!r.Bool(in)) return false;
    if (!r.U32(a.createFileRights) || !r.U8(a.param1) || !r.U8(a.param2) || !r.U16(a.param3) || !r.Bool(a.open) ||
        !r.U32(files))
        return false;
    for (uint32_t i = 0; i < files; ++i) {
        std::string name;
        CardFile f;
        // A repeated file name fails the load.
        if (!r.Text(name) || !r.Blob(f.content) || !r.U32(f.readRights) || !r.U32(f.writeRights) ||
            !a.files.emplace(std::move(name), std::move(f)).second)
            return false;
    }
    if (!r.U32(containers)) return false;
    for (uint32_t i = 0; i < containers; ++i) {
        CardContainer c;
        if (!LoadContainer(r, c)) return false;
        a.containers.push_back(std::move(c));
    }
    return r.U16(a.nextContainerId);
}

void SaveSessionKey(emu::StateWriter& w, const CardSessionKey& k) {
    w.U32(k.algId);
    w.Blob(k.key);
    w.U16(k.app);
    w.U16(k.con);
    w.Bool(k.active);
    w.Bool(k.encrypt);
    w.Bool(k.mac);
    w.U32(k.mode);
    w.U32(k.padding);
    w.Blob(k.iv);
    // Queued bytes and the chaining register are saved, so a session can continue mid-stream after
    // a reload.
    w.Blob(k.pending);
}

bool LoadSessionKey(emu::StateReader& r, CardSessionKey& k) {
    if (!r.U32(k.algId) || !r.Blob(k.key) || !r.U16(k.app) || !r.U16(k.con) || !r.Bool(k.active) ||
        !r.Bool(k.encrypt) || !r.Bool(k.mac) || !r.U32(k.mode) || !r.U32(k.padding) || !r.Blob(k.iv) ||
        !r.Blob(k.pending))
        return false;
    // A running session chains through a whole-block register, except in ECB.
    if (k.active && k.mode != 1 && k.iv.size() != 16) return false;
    return true;
}

void SaveAgreement(emu::StateWriter& w, const CardAgreement& g) {
    w.U16(g.app);
    w.U16(g.con);
    w.U32(g.algId);
    // The four agreement blobs go in the order r, rx, ry, id, the same list that Load reads.
    for (const Bytes* b : {&g.r, &g.rx, &g.ry, &g.id}) w.Blob(*b);
}

bool LoadAgreement(emu::StateReader& r, CardAgreement& g) {
    if (!r.U16(g.app) || !r.U16(g.con) || !r.U32(g.algId)) return false;
    for (Bytes* b : {&g.r, &g.rx, &g.ry, &g.id})
        if (!r.Blob(*b)) return false;
    return true;
}

}  // namespace

// Save cannot fail, and it writes every field, including the ones that PowerOn clears.
Bytes Mass2CardState::Save(const Mass2Card& card) {
    emu::StateWriter w;
    for (uint8_t b : kMagic) w.U8(b);
    w.U8(kVersion);
    w.Blob(card.devAuthKey);
    w.Bool(card.devAuthenticated);
    w.U8(card.devAuthMaxTries);
    w.U8(card.devAuthTriesLeft);
    w.Text(card.serialNumber);
    w.Text(card.label);
    w.Text(card.manufacturer);
    for (uint8_t v : card.hwVersion) w.U8(v);
    for (uint8_t v : card.fwVersion) w.U8(v);
    w.U16(card.maxDataLength);
    w.U32(card.totalSpace);

    w.U32(static_cast<uint32_t>(card.apps.size()));
    for (const CardApplication& a : card.apps) SaveApp(w, a);
    w.U16(card.nextAppId);
    w.U32(static_cast<uint32_t>(card.sessionKeys.size()));
    // Each key goes out with its identifier, and Load refuses a repeated one.
    for (const auto& k : card.sessionKeys) {
        w.U16(k.first);
        SaveSessionKey(w, k.second);
    }
    w.U16(card.nextKeyId);
    w.Bool(card.digest.active);
    // The algorithm is an int in the card but a U32 in the image, and it is cast back on load.
    w.U32(static_cast<uint32_t>(card.digest.alg));
    w.Blob(card.digest.data);
    w.U32(static_cast<uint32_t>(card.agreements.size()));
    for (const auto& g : card.agreements) {
        w.U32(g.first);
        SaveAgreement(w, g.second);
    }
    w.U32(card.nextAgreement);
    w.Blob(card.pendingRandom);
    return w.bytes();
}

bool Mass2CardState::Load(const Bytes& saved, Mass2Card& card) {
    emu::StateReader r(saved);
    for (uint8_t b : kMagic) {
        uint8_t got;
        if (!r.U8(got) || got != b) return false;
    }
    uint8_t version = 0;
    // Read into a card of its own, handed over only when everything has been read.
    Mass2Card loaded;
    if (!r.U8(version) || version != kVersion || !r.Blob(loaded.devAuthKey) || !r.Bool(loaded.devAuthenticated) ||
        !r.U8(loaded.devAuthMaxTries) || !r.U8(loaded.devAuthTriesLeft) || !r.Text(loaded.serialNumber) ||
        !r.Text(loaded.label) || !r.Text(loaded.manufacturer))
        return false;
    // The device key is an SM4 key.
    if (loaded.devAuthKey.size() != 16) return false;
    for (uint8_t& v : loaded.hwVersion)
        if (!r.U8(v)) return false;
    for (uint8_t& v : loaded.fwVersion)
        if (!r.U8(v)) return false;
    uint32_t apps = 0, keys = 0, agreements = 0, digestAlg = 0;
    if (!r.U16(loaded.maxDataLength) || !r.U32(loaded.totalSpace) || !r.U32(apps)) return false;
    for (uint32_t i = 0; i < apps; ++i) {
        CardApplication a;
        if (!LoadApp(r, a)) return false;
        loaded.apps.push_back(std::move(a));
    }
    if (!r.U16(loaded.nextAppId) || !r.U32(keys)) return false;
    for (uint32_t i = 0; i < keys; ++i) {
        uint16_t id = 0;
        CardSessionKey k;
        // Keys are restored under their saved identifiers, so ids the host already holds still
        // name the same keys.
        if (!r.U16(id) || !LoadSessionKey(r, k) || !loaded.sessionKeys.emplace(id, std::move(k)).second) return false;
    }
    if (!r.U16(loaded.nextKeyId) || !r.Bool(loaded.digest.active) || !r.U32(digestAlg) || !r.Blob(loaded.digest.data) ||
        !r.U32(agreements))
        return false;
    loaded.digest.alg = static_cast<int>(digestAlg);
    for (uint32_t i = 0; i < agreements; ++i) {
        uint32_t id = 0;
        CardAgreement g;
        if (!r.U32(id) || !LoadAgreement(r, g) || !loaded.agreements.emplace(id, std::move(g)).second) return false;
    }
    // Trailing bytes after the last field also fail the load.
    if (!r.U32(loaded.nextAgreement) || !r.Blob(loaded.pendingRandom) || !r.AtEnd()) return false;

    // This point is reached only after a complete read. Any card field not assigned below keeps
    // its value.
    card.devAuthKey = std::move(loaded.devAuthKey);
    card.devAuthenticated = loaded.devAuthenticated;
    card.devAuthMaxTries = loaded.devAuthMaxTries;
    card.devAuthTriesLeft = loaded.devAuthTriesLeft;
    card.serialNumber = std::move(loaded.serialNumber);
    card.label = std::move(loaded.label);
    card.manufacturer = std::move(loaded.manufacturer);
    for (int i = 0; i < 2; ++i) {
        card.hwVersion[i] = loaded.hwVersion[i];
        card.fwVersion[i] = loaded.fwVersion[i];
    }
    card.maxDataLength = loaded.maxDataLength;
    card.totalSpace = loaded.totalSpace;
    card.apps = std::move(loaded.apps);
    card.nextAppId = loaded.nextAppId;
    card.sessionKeys = std::move(loaded.sessionKeys);
    card.nextKeyId = loaded.nextKeyId;
    card.digest = std::move(loaded.digest);
    card.agreements = std::move(loaded.agreements);
    card.nextAgreement = loaded.nextAgreement;
    card.pendingRandom = std::move(loaded.pendingRandom);
    return true;
}

// Device authentication and agreements are dropped too, while PINs with their tries, files,
// containers and the id counters are kept.
void Mass2CardState::PowerOn(Mass2Card& card) {
    card.devAuthenticated = false;
    for (CardApplication& a : card.apps) {
        // Both login flags drop, so each PIN must be verified again.
        a.loggedIn[0] = a.loggedIn[1] = false;
        a.open = false;
    }
    // Key identifiers do not restart, because nextKeyId is kept.
    card.sessionKeys.clear();
    card.digest = CardDigest();
    card.agreements.clear();
    card.pendingRandom.clear();
}

}  // namespace mass2emu
