/*
 * Emulates a Mass2 key on the card's side. ProcessFrame unwraps a 0x12-headed frame and hands the
 * APDU to Process. Process records it, applies the test faults in a fixed order, then dispatches
 * on the instruction byte to a handler registered by the constructor. GET RANDOM stores a random
 * in pendingRandom. Every other dispatched command clears that random once its handler returns, so
 * a handler must take it through TakeRandom or CheckMac during its own run. Helpers look up
 * applications and containers, check PIN rights, mint session keys and build the card information
 * record.
 */
#include "emu/mass2/Mass2Card.h"

#include <algorithm>

namespace mass2emu {

bool ParseApdu(const Bytes& raw, Apdu& a) {
    if (raw.size() < 4) return false;
    a = Apdu();
    a.raw = raw;
    a.cla = raw[0];
    a.ins = raw[1];
    a.p1 = raw[2];
    a.p2 = raw[3];
    if (raw.size() == 4) return true;
    // Beyond the 4-byte header, only the extended form is accepted, so a short-form Lc such as 80
    // 50 00 00 08 is refused.
    if (raw.size() < 7 || raw[4] != 0) return false;
    size_t n = static_cast<size_t>(raw[5] << 8 | raw[6]);
    if (raw.size() == 7) {
        // 00 LL LL alone: an expected length, or an empty data part.
        a.hasLe = true;
        a.le = static_cast<unsigned>(n);
        return true;
    }
    // With n = 3, a 10-byte command carries only data, and a 12-byte one adds a 2-byte Le after
    // it. With n = 0, a 9-byte command has empty data and an Le.
    if (raw.size() != 7 + n && raw.size() != 9 + n) return false;
    a.data.assign(raw.begin() + 7, raw.begin() + 7 + static_cast<long>(n));
    if (raw.size() == 9 + n) {
        a.hasLe = true;
        a.le = static_cast<unsigned>(raw[7 + n] << 8 | raw[8 + n]);
    }
    return true;
}

namespace {

// 80 50 00 00 00 LL LL: LL random bytes; they are the random the next command may use.
Response GetRandom(Mass2Card& card, const Apdu& a) {
    if (a.cla != 0x80 || !a.data.empty() || !a.hasLe) return Response::Sw(0x6700);
    // Le is capped at 1024 bytes. An Le of 0 yields an empty random, which TakeRandom then reports
    // as none.
    if (a.le > 0x400) return Response::Sw(0x6700);
    size_t n = card.faults.randomLength ? card.faults.randomLength : a.le;
    card.pendingRandom = RandomBytes(n);
    card.randomsGiven.push_back(card.pendingRandom);
    return Response::Ok(card.pendingRandom);
}

}  // namespace

Mass2Card::Mass2Card() {
    devAuthKey = Bytes(16, 0);
    // The bytes run 0x11, 0x22, up to 0xFF for i = 0 to 14, and i = 15 wraps back to 0x11.
    for (size_t i = 0; i < 16; ++i) devAuthKey[i] = static_cast<uint8_t>(0x11 * (i % 15 + 1));
    RegisterHandler(0x50, GetRandom);
    RegisterDeviceCommands(*this);
    RegisterFileCommands(*this);
    RegisterSessionCommands(*this);
    RegisterEccCommands(*this);
    RegisterRsaCommands(*this);
    RegisterAgreementCommands(*this);
}

bool Mass2Card::Allowed(const CardApplication& app, uint32_t rights) {
    if (rights == kRightsAnyone) return true;
    // Each right bit is checked against its own PIN. For example, 0x11 passes with either PIN
    // logged in, while 0x00 never passes.
    return ((rights & kRightsUser) && app.loggedIn[1]) || ((rights & kRightsAdmin) && app.loggedIn[0]);
}

uint16_t Mass2Card::NeedUser(const CardApplication& app) { return app.loggedIn[1] ? SW_OK : 0x6982; }

// Reads a big-endian application id and container id from the four bytes at `at`. appOut is filled
// even when the container is not found, so callers can tell an unknown application from an unknown
// container.
CardContainer* Mass2Card::ContainerAt(const Bytes& data, size_t at, CardApplication** appOut) {
    if (data.size() < at + 4) return nullptr;
    CardApplication* app = AppById(static_cast<uint16_t>(data[at] << 8 | data[at + 1]));
    if (appOut) *appOut = app;
    if (!app) return nullptr;
    const uint16_t con = static_cast<uint16_t>(data[at + 2] << 8 | data[at + 3]);
    for (auto& c : app->containers)
        if (c.id == con) return &c;
    return nullptr;
}

uint16_t Mass2Card::NewSessionKey(uint32_t algId, const Bytes& key, uint16_t app, uint16_t con) {
    const uint32_t family = algId >> 8;
    // The family is algId without its low byte, so 0x401 is family 4. A return of 0 means refusal,
    // and ids count up from nextKeyId.
    if ((family != 1 && family != 2 && family != 4) || key.size() != 16) return 0;
    CardSessionKey k;
    k.algId = algId;
    k.key = key;
    k.app = app;
    k.con = con;
    uint16_t id = nextKeyId++;
    sessionKeys[id] = k;
    return id;
}

Bytes Mass2Card::TakeRandom() {
    Bytes r;
    r.swap(pendingRandom);
    return r;
}

bool Mass2Card::CheckMac(const Bytes& key, const Apdu& a) {
    // The random is taken before any check, so a failed MAC still uses it up.
    Bytes random = TakeRandom();
    if (random.empty() || a.raw.size() < 4 + 4) return false;
    Bytes iv(16, 0);
    // A random shorter than 16 bytes is zero-extended. An 8-byte random gives the random followed
    // by 8 zero bytes.
    std::copy_n(random.begin(), std::min<size_t>(16, random.size()), iv.begin());
    // The MAC covers everything before its own 4 bytes, including the header and the length bytes.
    Bytes body(a.raw.begin(), a.raw.end() - 4);
    Bytes mac = Sm4CbcMac4(key, iv, body);
    return !mac.empty() && std::equal(mac.begin(), mac.end(), a.raw.end() - 4);
}

CardApplication* Mass2Card::AppById(uint16_t id) {
    for (auto& app : apps)
        if (app.id == id) return &app;
    return nullptr;
}

CardApplication* Mass2Card::AppByName(const std::string& name) {
    for (auto& app : apps)
        if (app.name == name) return &app;
    return nullptr;
}

Bytes Mass2Card::DevInfoRecord() const {
    Bytes r(288, 0);
    auto text = [&r](size_t at, size_t width, const std::string& s) {
        // Text is cut to the field width and not terminated. The untouched rest of the field keeps
        // its prior fill.
        std::copy_n(s.begin(), std::min(width, s.size()), r.begin() + static_cast<long>(at));
    };
    auto u32 = [&r](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    auto u16 = [&r](size_t at, uint16_t v) {
        r[at] = static_cast<uint8_t>(v >> 8);
        r[at + 1] = static_cast<uint8_t>(v);
    };
    r[2] = 1;
    r[3] = 0;
    text(4, 64, manufacturer);
    text(68, 64, "Emulated issuer");
    // Label and serial number are blank-filled as a card does.
    std::fill(r.begin() + 132, r.begin() + 196, ' ');
    text(132, 32, label);
    text(164, 32, serialNumber);
    r[196] = hwVersion[0];
    r[197] = hwVersion[1];
    r[198] = fwVersion[0];
    r[199] = fwVersion[1];
    u32(200, 0x00000401);  // SM1 and SM4 ECB
    u32(204, 0x00020100);
    u32(208, 0x00000003);
    u32(212, 0x00000401);
    u32(216, totalSpace);
    size_t used = 0;
    for (auto& app : apps)
        for (auto& f : app.files) used += f.second.content.size();
    // Used space is the file contents of every application. It is clamped so the free space never
    // goes below zero.
    u32(220, static_cast<uint32_t>(totalSpace - std::min<size_t>(used, totalSpace)));
    u16(224, maxDataLength);
    u16(226, 0x0102);
    u16(228, 0x0304);
    r[230] = 0xAB;
    r[231] = 0xCD;
    u16(232, 0x0506);
    // The tail bytes each hold the low byte of their own offset.
    for (size_t i = 234; i < 288; ++i) r[i] = static_cast<uint8_t>(i);
    return r;
}

Bytes Mass2Card::Process(const Bytes& raw) {
    received.push_back(raw);
    Apdu a;
    Response resp;
    if (!ParseApdu(raw, a)) {
        resp = Response::Sw(0x6700);
    } else if (a.cla != 0x80 && a.cla != 0x84) {
        resp = Response::Sw(0x6E00);
    } else if (faults.refuseAfter >= 0 && faults.refuseAfter-- == 0) {
        resp = Response::Sw(faults.refuseSw);
    } else if (faults.statusFor.count(a.ins)) {
        resp = Response::Sw(faults.statusFor[a.ins]);
    } else if (faults.answerFor.count(a.ins)) {
        resp = Response::Ok(faults.answerFor[a.ins]);
    } else {
        auto it = m_handlers.find(a.ins);
        resp = it == m_handlers.end() ? Response::Sw(0x6D00) : it->second(*this, a);
        // Any command other than GET RANDOM uses up the random.
        if (a.ins != 0x50) pendingRandom.clear();
    }
    auto cut = faults.truncateTo.find(a.ins);
    // The cut applies to every answer for that instruction, including faulted ones.
    if (cut != faults.truncateTo.end() && resp.data.size() > cut->second) resp.data.resize(cut->second);
    Bytes out = resp.data;
    out.push_back(static_cast<uint8_t>(resp.sw >> 8));
    out.push_back(static_cast<uint8_t>(resp.sw));
    // The filter sees the raw APDU and the whole answer, status word included.
    return answerFilter ? answerFilter(raw, std::move(out)) : out;
}

Bytes Mass2Card::ProcessFrame(const Bytes& frame) {
    Bytes answer;
    // The two length bytes must equal the APDU length. For example, 12 00 05 followed by five
    // bytes is accepted.
    if (frame.size() < 3 || frame[0] != 0x12 || static_cast<size_t>(frame[1] << 8 | frame[2]) != frame.size() - 3)
        answer = {0x67, 0x00};
    else
        answer = Process(Bytes(frame.begin() + 3, frame.end()));
    Bytes out(3 + answer.size());
    out[0] = 0x12;
    out[1] = static_cast<uint8_t>(answer.size() >> 8);
    out[2] = static_cast<uint8_t>(answer.size());
    std::copy(answer.begin(), answer.end(), out.begin() + 3);
    return out;
}

}  // namespace mass2emu
