// The card's device, PIN and application commands.
#include <algorithm>
#include <cstring>

#include "emu/mass2/Mass2Card.h"

namespace mass2emu {

namespace {

uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
uint32_t U32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
std::string Field(const Bytes& b, size_t at, size_t width) {
    std::string s(reinterpret_cast<const char*>(b.data() + at), width);
    return s.substr(0, s.find('\0'));
}

// A wrong PIN costs one try: 63Cx with the tries left, 6983 once none are left.
Response WrongPin(CardPin& pin) {
    if (pin.triesLeft) --pin.triesLeft;
    return Response::Sw(pin.triesLeft ? static_cast<uint16_t>(0x63C0 | pin.triesLeft) : 0x6983);
}

// 80 00 00 02: a new serial number; all applications go. Needs device authentication.
Response InitDev(Mass2Card& card, const Apdu& a) {
    if (a.cla != 0x80 || a.p2 != 0x02) return Response::Sw(0x6A86);
    if (!card.devAuthenticated) return Response::Sw(0x6982);
    if (a.data.empty() || a.data.size() > 32) return Response::Sw(0x6700);
    card.serialNumber.assign(a.data.begin(), a.data.end());
    card.apps.clear();
    return Response::Ok();
}

// 80 02: the label, at most 32 bytes.
Response SetLabel(Mass2Card& card, const Apdu& a) {
    if (a.data.size() > 32) return Response::Sw(0x6700);
    card.label.assign(a.data.begin(), a.data.end());
    return Response::Ok();
}

Response GetDevInfo(Mass2Card& card, const Apdu& a) {
    if (!a.data.empty()) return Response::Sw(0x6700);
    return Response::Ok(card.DevInfoRecord());
}

// 80 10: the last random (zero-extended to 16 bytes) enciphered under the device key. Every
// failed attempt costs a try and ends the authentication (unless the card keeps it,
// keepsAuthOnRefusal); with no try left the card refuses (6983) until it is reset.
Response DevAuth(Mass2Card& card, const Apdu& a) {
    Bytes random = card.TakeRandom();
    if (a.p2 != 0) return Response::Sw(0x6A86);
    if (!card.devAuthTriesLeft) return Response::Sw(0x6983);
    if (random.empty()) return Response::Sw(0x6985);
    if (a.data.size() != 16) return Response::Sw(0x6700);
    Bytes expect(16, 0), cipher;
    std::copy_n(random.begin(), std::min<size_t>(16, random.size()), expect.begin());
    Sm4Ecb(card.devAuthKey, expect, true, cipher);
    if (cipher == a.data) {
        card.devAuthenticated = true;
        card.devAuthTriesLeft = card.devAuthMaxTries;
        return Response::Ok();
    }
    if (!card.keepsAuthOnRefusal) card.devAuthenticated = false;
    --card.devAuthTriesLeft;
    return Response::Sw(card.devAuthTriesLeft ? 0x6982 : 0x6983);
}

// 80 12: the new key in plain (after device authentication); 84 12: the new key in a secure
// message under the current key, with a MAC.
Response ChangeDevAuthKey(Mass2Card& card, const Apdu& a) {
    if (a.p2 != 0) return Response::Sw(0x6A86);
    if (a.cla == 0x80) {
        if (!card.devAuthenticated) return Response::Sw(0x6982);
        if (a.data.size() != 16) return Response::Sw(0x6700);
        card.devAuthKey = a.data;
        return Response::Ok();
    }
    if (!card.CheckMac(card.devAuthKey, a)) return Response::Sw(0x6988);
    Bytes key;
    if (!OpenMessage(card.devAuthKey, Bytes(a.data.begin(), a.data.end() - 4), key) || key.size() != 16)
        return Response::Sw(0x6988);
    card.devAuthKey = key;
    return Response::Ok();
}

CardApplication* AppOf(Mass2Card& card, const Bytes& data) {
    return data.size() < 2 ? nullptr : card.AppById(U16(data, 0));
}

// 80 14 00 type: maximum tries, tries left, whether the PIN is still the one set at creation.
Response GetPinInfo(Mass2Card& card, const Apdu& a) {
    if (a.p2 > 1) return Response::Sw(0x6A86);
    if (a.data.size() != 2) return Response::Sw(0x6700);
    CardApplication* app = AppOf(card, a.data);
    if (!app) return Response::Sw(0x6A8B);
    CardPin& pin = app->pins[a.p2];
    return Response::Ok({pin.maxTries, pin.triesLeft, static_cast<uint8_t>(pin.value == pin.initial)});
}

// 84 18 00 type: app, then the last random (8 bytes) as a secure message under the PIN's key.
Response VerifyPin(Mass2Card& card, const Apdu& a) {
    Bytes random = card.TakeRandom();
    if (a.cla != 0x84 || a.p2 > 1) return Response::Sw(0x6A86);
    if (a.data.size() != 18) return Response::Sw(0x6700);
    CardApplication* app = AppOf(card, a.data);
    if (!app) return Response::Sw(0x6A8B);
    CardPin& pin = app->pins[a.p2];
    if (!pin.triesLeft) return Response::Sw(0x6983);
    if (random.size() < 8) return Response::Sw(0x6985);
    Bytes plain;
    bool ok = OpenMessage(PinKey(pin.value), Bytes(a.data.begin() + 2, a.data.end()), plain) && plain.size() == 8 &&
              std::equal(plain.begin(), plain.end(), random.begin());
    if (!ok) return WrongPin(pin);
    pin.triesLeft = pin.maxTries;
    app->loggedIn[a.p2] = true;
    return Response::Ok();
}

// The new PIN out of a 16-byte block: its characters up to the first zero byte.
bool NewPinOf(const Bytes& key, const Bytes& data, std::string& pin) {
    Bytes block;
    if (data.size() != 2 + 32 + 4 || !OpenMessage(key, Bytes(data.begin() + 2, data.end() - 4), block) ||
        block.size() != 16)
        return false;
    pin.assign(block.begin(), std::find(block.begin(), block.end(), 0));
    return true;
}

// 84 16 00 type: app, the new PIN in a secure message under the old PIN's key, MAC under it.
Response ChangePin(Mass2Card& card, const Apdu& a) {
    if (a.cla != 0x84 || a.p2 > 1) return Response::Sw(0x6A86);
    if (a.data.size() != 38) {
        card.TakeRandom();
        return Response::Sw(0x6700);
    }
    CardApplication* app = AppOf(card, a.data);
    if (!app) return Response::Sw(0x6A8B);
    CardPin& pin = app->pins[a.p2];
    if (!pin.triesLeft) return Response::Sw(0x6983);
    Bytes key = PinKey(pin.value);
    if (!card.CheckMac(key, a)) return WrongPin(pin);
    std::string fresh;
    if (!NewPinOf(key, a.data, fresh) || fresh.size() < 6) return Response::Sw(0x6A80);
    pin.value = fresh;
    pin.triesLeft = pin.maxTries;
    return Response::Ok();
}

// 84 1A 00 00: app, the new user PIN under the administrator PIN's key, MAC under it.
Response UnblockPin(Mass2Card& card, const Apdu& a) {
    if (a.cla != 0x84 || a.p2 != 0) return Response::Sw(0x6A86);
    if (a.data.size() != 38) {
        card.TakeRandom();
        return Response::Sw(0x6700);
    }
    CardApplication* app = AppOf(card, a.data);
    if (!app) return Response::Sw(0x6A8B);
    CardPin& admin = app->pins[0];
    if (!admin.triesLeft) return Response::Sw(0x6983);
    Bytes key = PinKey(admin.value);
    if (!card.CheckMac(key, a)) return WrongPin(admin);
    std::string fresh;
    if (!NewPinOf(key, a.data, fresh) || fresh.empty()) return Response::Sw(0x6A80);
    admin.triesLeft = admin.maxTries;
    app->pins[1].value = fresh;
    app->pins[1].triesLeft = app->pins[1].maxTries;
    return Response::Ok();
}

Response ClearSecureState(Mass2Card& card, const Apdu& a) {
    CardApplication* app = AppOf(card, a.data);
    if (a.data.size() != 2) return Response::Sw(0x6700);
    if (!app) return Response::Sw(0x6A8B);
    app->loggedIn[0] = app->loggedIn[1] = false;
    return Response::Ok();
}

// 80 20: the 80-byte application record, numbers big-endian. Needs device authentication.
Response CreateApplication(Mass2Card& card, const Apdu& a) {
    if (a.data.size() != 80) return Response::Sw(0x6700);
    if (!card.devAuthenticated) return Response::Sw(0x6982);
    std::string name = Field(a.data, 0, 32);
    if (name.empty()) return Response::Sw(0x6A80);
    if (card.AppByName(name)) return Response::Sw(0x6A89);
    CardApplication app;
    app.id = card.nextAppId++;
    app.name = name;
    app.pins[0].value = app.pins[0].initial = Field(a.data, 32, 16);
    app.pins[0].maxTries = app.pins[0].triesLeft = static_cast<uint8_t>(std::min<uint32_t>(U32(a.data, 48), 15));
    app.pins[1].value = app.pins[1].initial = Field(a.data, 52, 16);
    app.pins[1].maxTries = app.pins[1].triesLeft = static_cast<uint8_t>(std::min<uint32_t>(U32(a.data, 68), 15));
    app.createFileRights = U32(a.data, 72);
    app.param1 = a.data[76];
    app.param2 = a.data[77];
    app.param3 = U16(a.data, 78);
    card.apps.push_back(app);
    return Response::Ok();
}

// 80 22: every application name with its NUL, then one more NUL; nothing when there are none.
Response EnumApplication(Mass2Card& card, const Apdu& a) {
    if (!a.data.empty()) return Response::Sw(0x6700);
    Bytes list;
    for (auto& app : card.apps) {
        list.insert(list.end(), app.name.begin(), app.name.end());
        list.push_back(0);
    }
    if (!list.empty()) list.push_back(0);
    return Response::Ok(list);
}

Response DeleteApplication(Mass2Card& card, const Apdu& a) {
    if (!card.devAuthenticated) return Response::Sw(0x6982);
    std::string name(a.data.begin(), a.data.end());
    auto it =
        std::find_if(card.apps.begin(), card.apps.end(), [&](const CardApplication& x) { return x.name == name; });
    if (it == card.apps.end()) return Response::Sw(0x6A8B);
    card.apps.erase(it);
    return Response::Ok();
}

// 80 26: the status record: file-creation rights, two parameter bytes, the third parameter,
// the application identifier.
Response OpenApplication(Mass2Card& card, const Apdu& a) {
    CardApplication* app = card.AppByName(std::string(a.data.begin(), a.data.end()));
    if (!app) return Response::Sw(0x6A8B);
    app->open = true;
    uint32_t r = app->createFileRights;
    return Response::Ok({static_cast<uint8_t>(r >> 24), static_cast<uint8_t>(r >> 16), static_cast<uint8_t>(r >> 8),
                         static_cast<uint8_t>(r), app->param1, app->param2, static_cast<uint8_t>(app->param3 >> 8),
                         static_cast<uint8_t>(app->param3), static_cast<uint8_t>(app->id >> 8),
                         static_cast<uint8_t>(app->id)});
}

Response CloseApplication(Mass2Card& card, const Apdu& a) {
    if (a.data.size() != 2) return Response::Sw(0x6700);
    CardApplication* app = AppOf(card, a.data);
    if (!app) return Response::Sw(0x6A8B);
    app->open = false;
    app->loggedIn[0] = app->loggedIn[1] = false;
    return Response::Ok();
}

}  // namespace

void RegisterDeviceCommands(Mass2Card& card) {
    card.RegisterHandler(0x00, InitDev);
    card.RegisterHandler(0x02, SetLabel);
    card.RegisterHandler(0x04, GetDevInfo);
    card.RegisterHandler(0x10, DevAuth);
    card.RegisterHandler(0x12, ChangeDevAuthKey);
    card.RegisterHandler(0x14, GetPinInfo);
    card.RegisterHandler(0x16, ChangePin);
    card.RegisterHandler(0x18, VerifyPin);
    card.RegisterHandler(0x1A, UnblockPin);
    card.RegisterHandler(0x1C, ClearSecureState);
    card.RegisterHandler(0x20, CreateApplication);
    card.RegisterHandler(0x22, EnumApplication);
    card.RegisterHandler(0x24, DeleteApplication);
    card.RegisterHandler(0x26, OpenApplication);
    card.RegisterHandler(0x28, CloseApplication);
}

}  // namespace mass2emu
