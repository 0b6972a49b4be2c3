// The card's SM2 key agreement (GM/T 0003): the sponsor's data, the responder's data and key,
// the sponsor's key. A container agrees with its exchange key pair, or with its signing pair when
// it holds no exchange pair. The agreed key becomes a session key of the container.
#include "emu/mass2/Mass2Card.h"
#include "emu/mass2/Mass2CardFields.h"

namespace mass2emu {

namespace {

using namespace fields;

constexpr size_t kAgreedKeyLength = 16;

// The key pair a container agrees with; empty when it has none.
mass1emu::Sm2Key AgreeingPair(const CardContainer& c) {
    const int which = c.eccD[1].empty() ? 0 : 1;
    mass1emu::Sm2Key k;
    k.d = c.eccD[which];
    k.x = c.eccX[which];
    k.y = c.eccY[which];
    return k;
}

Bytes PublicRecord(const Bytes& x, const Bytes& y) {
    Bytes out;
    Put32(out, 256);
    out.insert(out.end(), x.begin(), x.end());
    out.insert(out.end(), y.begin(), y.end());
    return out;
}

// Checks the container and the user PIN; the container's key pair in `key`.
Response Owner(Mass2Card& card, const Bytes& d, CardContainer*& c, mass1emu::Sm2Key& key) {
    CardApplication* app = nullptr;
    c = card.ContainerAt(d, 0, &app);
    if (!c) return Response::Sw(0x6A88);
    if (uint16_t sw = Mass2Card::NeedUser(*app); sw != SW_OK) return Response::Sw(sw);
    key = AgreeingPair(*c);
    return key.d.empty() ? Response::Sw(0x6A88) : Response::Ok();
}

// 80 82: app, con, algorithm (4), the sponsor's identifier; a temporary key pair kept under a
// new agreement handle. Temporary public key, handle (4).
Response AgreementData(Mass2Card& card, const Apdu& a) {
    const Bytes& d = a.data;
    CardContainer* c = nullptr;
    mass1emu::Sm2Key own;
    Response r = Owner(card, d, c, own);
    if (r.sw != SW_OK) return r;
    size_t at = 8;
    CardAgreement agreement;
    if (d.size() < at || !ReadId(d, at, agreement.id) || at != d.size()) return Response::Sw(0x6700);
    mass1emu::Sm2Key temp;
    if (!mass1emu::Sm2Generate(temp)) return Response::Sw(0x6F00);
    agreement.app = U16(d, 0);
    agreement.con = c->id;
    agreement.algId = U32(d, 4);
    agreement.r = temp.d;
    agreement.rx = temp.x;
    agreement.ry = temp.y;
    const uint32_t handle = card.nextAgreement++;
    card.agreements[handle] = agreement;
    Bytes out = PublicRecord(temp.x, temp.y);
    Put32(out, handle);
    return Response::Ok(out);
}

// 80 84: app, con, algorithm (4), the sponsor's public and temporary public keys, the sponsor's
// identifier, the responder's own identifier. The responder's temporary public key and the
// identifier (4) of the agreed session key.
Response AgreementDataAndKey(Mass2Card& card, const Apdu& a) {
    const Bytes& d = a.data;
    CardContainer* c = nullptr;
    mass1emu::Sm2Key own;
    Response r = Owner(card, d, c, own);
    if (r.sw != SW_OK) return r;
    size_t at = 8;
    mass1emu::Sm2Key sponsor, sponsorTemp;
    Bytes idA, idB, key;
    if (d.size() < at || !ReadPublic(d, at, sponsor) || !ReadPublic(d, at, sponsorTemp) || !ReadId(d, at, idA) ||
        !ReadId(d, at, idB) || at != d.size())
        return Response::Sw(0x6700);
    mass1emu::Sm2Key temp;
    if (!mass1emu::Sm2Generate(temp)) return Response::Sw(0x6F00);
    const Bytes zA = mass1emu::Sm2Z(idA, sponsor.x, sponsor.y), zB = mass1emu::Sm2Z(idB, own.x, own.y);
    if (!mass1emu::Sm2KeyExchange(own.d, temp.d, temp.x, sponsor.x, sponsor.y, sponsorTemp.x, sponsorTemp.y, zA, zB,
                                  kAgreedKeyLength, key))
        return Response::Sw(0x6A80);
    uint16_t id = card.NewSessionKey(U32(d, 4), key, U16(d, 0), c->id);
    if (!id) return Response::Sw(0x6A80);
    Bytes out = PublicRecord(temp.x, temp.y);
    Put32(out, id);
    return Response::Ok(out);
}

// 80 86: app, con, handle (4), the responder's public and temporary public keys, the responder's
// identifier. The identifier (4) of the agreed session key; the handle is used up.
Response AgreementKey(Mass2Card& card, const Apdu& a) {
    const Bytes& d = a.data;
    CardContainer* c = nullptr;
    mass1emu::Sm2Key own;
    Response r = Owner(card, d, c, own);
    if (r.sw != SW_OK) return r;
    if (d.size() < 8) return Response::Sw(0x6700);
    auto it = card.agreements.find(U32(d, 4));
    if (it == card.agreements.end() || it->second.app != U16(d, 0) || it->second.con != c->id)
        return Response::Sw(0x6A88);
    size_t at = 8;
    mass1emu::Sm2Key peer, peerTemp;
    Bytes idB, key;
    if (!ReadPublic(d, at, peer) || !ReadPublic(d, at, peerTemp) || !ReadId(d, at, idB) || at != d.size())
        return Response::Sw(0x6700);
    const CardAgreement agreement = it->second;
    card.agreements.erase(it);
    const Bytes zA = mass1emu::Sm2Z(agreement.id, own.x, own.y), zB = mass1emu::Sm2Z(idB, peer.x, peer.y);
    if (!mass1emu::Sm2KeyExchange(own.d, agreement.r, agreement.rx, peer.x, peer.y, peerTemp.x, peerTemp.y, zA, zB,
                                  kAgreedKeyLength, key))
        return Response::Sw(0x6A80);
    uint16_t id = card.NewSessionKey(agreement.algId, key, agreement.app, agreement.con);
    if (!id) return Response::Sw(0x6A80);
    Bytes out;
    Put32(out, id);
    return Response::Ok(out);
}

}  // namespace

void RegisterAgreementCommands(Mass2Card& card) {
    card.RegisterHandler(0x82, AgreementData);
    card.RegisterHandler(0x84, AgreementDataAndKey);
    card.RegisterHandler(0x86, AgreementKey);
}

}  // namespace mass2emu
