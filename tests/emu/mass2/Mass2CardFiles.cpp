// The card's file, container and certificate commands.
#include <algorithm>

#include "emu/mass2/Mass2Card.h"

namespace mass2emu {

namespace {

// Big-endian reads with no bounds check: each handler first checks that the data is long enough,
// or, where it reads at 0, that AppOfData has already required two bytes.
uint16_t U16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }
uint32_t U32(const Bytes& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}

// Each name is followed by a NUL and the whole list by one more NUL, so {"a", "bc"} gives 'a' 00
// 'b' 'c' 00 00; with no names the result is empty, not a lone NUL.
Bytes NameList(const std::vector<std::string>& names) {
    Bytes list;
    for (auto& n : names) {
        list.insert(list.end(), n.begin(), n.end());
        list.push_back(0);
    }
    if (!list.empty()) list.push_back(0);
    return list;
}

// The application identifier comes from P1 as the high byte and P2 as the low byte, so P1 00 P2 05
// selects application 5.
CardApplication* AppOfP1P2(Mass2Card& card, const Apdu& a) {
    return card.AppById(static_cast<uint16_t>(a.p1 << 8 | a.p2));
}
// A null result here also guarantees at least two data bytes, which is what lets later handlers
// take data.begin() + 2 as the start of a name without another length check.
CardApplication* AppOfData(Mass2Card& card, const Apdu& a) {
    return a.data.size() < 2 ? nullptr : card.AppById(U16(a.data, 0));
}

CardContainer* ContainerByName(CardApplication& app, const std::string& name) {
    for (auto& c : app.containers)
        if (c.name == name) return &c;
    return nullptr;
}
CardContainer* ContainerById(CardApplication& app, uint16_t id) {
    for (auto& c : app.containers)
        if (c.id == id) return &c;
    return nullptr;
}

// Only file contents count against totalSpace; containers, keys and certificates are not charged.
size_t UsedSpace(const Mass2Card& card) {
    size_t used = 0;
    for (auto& app : card.apps)
        for (auto& f : app.files) used += f.second.content.size();
    return used;
}

// 80 30 app: name (32, zero-filled), size, read rights, write rights.
Response CreateFile(Mass2Card& card, const Apdu& a) {
    CardApplication* app = AppOfP1P2(card, a);
    if (!app) return Response::Sw(0x6A8B);
    // Layout: name in bytes 0-31, size 32-35, read rights 36-39, write rights 40-43, 44 bytes in
    // all.
    if (a.data.size() != 44) return Response::Sw(0x6700);
    std::string name(a.data.begin(), a.data.begin() + 32);
    // The name ends at the first zero byte; a name filling all 32 bytes with no zero is kept
    // whole.
    name = name.substr(0, name.find('\0'));
    if (name.empty()) return Response::Sw(0x6A80);
    if (app->files.count(name)) return Response::Sw(0x6A89);
    if (!Mass2Card::Allowed(*app, app->createFileRights)) return Response::Sw(0x6982);
    uint32_t size = U32(a.data, 32);
    // With 100 bytes used, size 50 and totalSpace 120, 150 > 120 and the command fails with 6A84
    // before anything is created.
    if (UsedSpace(card) + size > card.totalSpace) return Response::Sw(0x6A84);
    CardFile f;
    // The file's size is fixed here; WriteFile only overwrites inside it and never grows it.
    f.content.assign(size, 0);
    f.readRights = U32(a.data, 36);
    f.writeRights = U32(a.data, 40);
    app->files[name] = f;
    return Response::Ok();
}

// A file goes with the right to write it.
Response DeleteFile(Mass2Card& card, const Apdu& a) {
    CardApplication* app = AppOfP1P2(card, a);
    if (!app) return Response::Sw(0x6A8B);
    // The whole data field is the name, with no application prefix and no zero trimming.
    auto it = app->files.find(std::string(a.data.begin(), a.data.end()));
    if (it == app->files.end()) return Response::Sw(0x6A93);
    if (!Mass2Card::Allowed(*app, it->second.writeRights)) return Response::Sw(0x6982);
    app->files.erase(it);
    return Response::Ok();
}

Response EnumFile(Mass2Card& card, const Apdu& a) {
    CardApplication* app = AppOfP1P2(card, a);
    if (!app) return Response::Sw(0x6A8B);
    std::vector<std::string> names;
    // Names come out in the iteration order of the files map.
    for (auto& f : app->files) names.push_back(f.first);
    return Response::Ok(NameList(names));
}

Response GetFileInfo(Mass2Card& card, const Apdu& a) {
    CardApplication* app = AppOfP1P2(card, a);
    if (!app) return Response::Sw(0x6A8B);
    auto it = app->files.find(std::string(a.data.begin(), a.data.end()));
    if (it == app->files.end()) return Response::Sw(0x6A93);
    Bytes out;
    Put32(out, static_cast<uint32_t>(it->second.content.size()));
    Put32(out, it->second.readRights);
    Put32(out, it->second.writeRights);
    return Response::Ok(out);
}

// 80 38: app, offset, length, name length, name; the bytes from offset, at most length.
Response ReadFile(Mass2Card& card, const Apdu& a) {
    // Layout: application 0-1, offset 2-3, length 4-5, name length 6-7, name from 8; a one-byte
    // name makes 9 bytes.
    if (a.data.size() < 8 || a.data.size() != 8u + U16(a.data, 6)) return Response::Sw(0x6700);
    CardApplication* app = AppOfData(card, a);
    if (!app) return Response::Sw(0x6A8B);
    auto it = app->files.find(std::string(a.data.begin() + 8, a.data.end()));
    if (it == app->files.end()) return Response::Sw(0x6A93);
    if (!Mass2Card::Allowed(*app, it->second.readRights)) return Response::Sw(0x6982);
    size_t offset = U16(a.data, 2), length = U16(a.data, 4);
    const Bytes& c = it->second.content;
    // An offset equal to the file size is accepted and yields empty data; only an offset past the
    // end is refused.
    if (offset > c.size()) return Response::Sw(0x6B00);
    // The read is clipped to the file: size 10, offset 8, length 5 returns 2 bytes.
    size_t n = std::min(length, c.size() - offset);
    return Response::Ok(Bytes(c.begin() + static_cast<long>(offset), c.begin() + static_cast<long>(offset + n)));
}

// 80 3A: app, offset, name length, name, data length, data; the data must fit the file.
Response WriteFile(Mass2Card& card, const Apdu& a) {
    const Bytes& d = a.data;
    // Layout: application 0-1, offset 2-3, name length 4-5, name, data length (2), data; each
    // length is checked before the field after it is read.
    if (d.size() < 6) return Response::Sw(0x6700);
    size_t nameLength = U16(d, 4);
    if (d.size() < 6 + nameLength + 2) return Response::Sw(0x6700);
    size_t dataLength = U16(d, 6 + nameLength);
    // A three-byte name with four data bytes needs exactly 8 + 3 + 4 = 15 bytes.
    if (d.size() != 8 + nameLength + dataLength) return Response::Sw(0x6700);
    CardApplication* app = AppOfData(card, a);
    if (!app) return Response::Sw(0x6A8B);
    auto it = app->files.find(std::string(d.begin() + 6, d.begin() + 6 + static_cast<long>(nameLength)));
    if (it == app->files.end()) return Response::Sw(0x6A93);
    if (!Mass2Card::Allowed(*app, it->second.writeRights)) return Response::Sw(0x6982);
    size_t offset = U16(d, 2);
    Bytes& c = it->second.content;
    // A write must lie wholly inside the file: offset 8 with 4 bytes into a 10-byte file gives
    // 6B00 and changes nothing.
    if (offset + dataLength > c.size()) return Response::Sw(0x6B00);
    std::copy(d.begin() + 8 + static_cast<long>(nameLength), d.end(), c.begin() + static_cast<long>(offset));
    return Response::Ok();
}

// Containers, their keys and certificates belong to the user: creating, deleting and filling one
// needs the user PIN.
Response CreateContainer(Mass2Card& card, const Apdu& a) {
    CardApplication* app = AppOfData(card, a);
    if (!app) return Response::Sw(0x6A8B);
    // The user check comes before the name is examined, so a bad name without login reports the
    // login status, not 6A80.
    if (uint16_t sw = Mass2Card::NeedUser(*app); sw != SW_OK) return Response::Sw(sw);
    std::string name(a.data.begin() + 2, a.data.end());
    if (name.empty() || name.size() > 64) return Response::Sw(0x6A80);
    if (ContainerByName(*app, name)) return Response::Sw(0x6A89);
    CardContainer c;
    // Identifiers come from a counter that only increases here, so a deleted container's
    // identifier is not handed out again.
    c.id = app->nextContainerId++;
    c.name = name;
    app->containers.push_back(c);
    return Response::Ok({static_cast<uint8_t>(c.id >> 8), static_cast<uint8_t>(c.id)});
}

Response OpenContainer(Mass2Card& card, const Apdu& a) {
    CardApplication* app = AppOfData(card, a);
    if (!app) return Response::Sw(0x6A8B);
    // The two-byte identifier returned is what CloseContainer, ImportCertificate and
    // ExportCertificate take to address the container.
    CardContainer* c = ContainerByName(*app, std::string(a.data.begin() + 2, a.data.end()));
    if (!c) return Response::Sw(0x6A93);
    return Response::Ok({static_cast<uint8_t>(c->id >> 8), static_cast<uint8_t>(c->id)});
}

Response CloseContainer(Mass2Card& card, const Apdu& a) {
    if (a.data.size() != 4) return Response::Sw(0x6700);
    CardApplication* app = AppOfData(card, a);
    if (!app) return Response::Sw(0x6A8B);
    // Closing only confirms that the identifier exists; no container state changes.
    return ContainerById(*app, U16(a.data, 2)) ? Response::Ok() : Response::Sw(0x6A93);
}

Response EnumContainer(Mass2Card& card, const Apdu& a) {
    if (a.data.size() != 2) return Response::Sw(0x6700);
    CardApplication* app = AppOfData(card, a);
    if (!app) return Response::Sw(0x6A8B);
    std::vector<std::string> names;
    for (auto& c : app->containers) names.push_back(c.name);
    return Response::Ok(NameList(names));
}

Response DeleteContainer(Mass2Card& card, const Apdu& a) {
    CardApplication* app = AppOfData(card, a);
    if (!app) return Response::Sw(0x6A8B);
    if (uint16_t sw = Mass2Card::NeedUser(*app); sw != SW_OK) return Response::Sw(sw);
    std::string name(a.data.begin() + 2, a.data.end());
    auto it = std::find_if(app->containers.begin(), app->containers.end(),
                           [&](const CardContainer& c) { return c.name == name; });
    if (it == app->containers.end()) return Response::Sw(0x6A93);
    // Erasing the container discards its keys and certificates with it.
    app->containers.erase(it);
    return Response::Ok();
}

Response GetContainerInfo(Mass2Card& card, const Apdu& a) {
    CardApplication* app = AppOfData(card, a);
    if (!app) return Response::Sw(0x6A8B);
    CardContainer* c = ContainerByName(*app, std::string(a.data.begin() + 2, a.data.end()));
    if (!c) return Response::Sw(0x6A93);
    // Record: type (1), signing key word (4), exchange key word (4), then a flag for a certificate
    // of kind 1 followed by one for kind 0.
    Bytes out{c->type};
    Put32(out, c->signKeyWord);
    Put32(out, c->exchKeyWord);
    out.push_back(c->certificates.count(1) ? 1 : 0);
    out.push_back(c->certificates.count(0) ? 1 : 0);
    return Response::Ok(out);
}

// 80 4C: app, container, kind, length (4), certificate.
Response ImportCertificate(Mass2Card& card, const Apdu& a) {
    const Bytes& d = a.data;
    // Layout: application 0-1, container 2-3, kind 4, certificate length 5-8, certificate from 9.
    if (d.size() < 9 || d.size() != 9 + U32(d, 5)) return Response::Sw(0x6700);
    CardApplication* app = AppOfData(card, a);
    if (!app) return Response::Sw(0x6A8B);
    CardContainer* c = ContainerById(*app, U16(d, 2));
    if (!c) return Response::Sw(0x6A93);
    // The container is looked up before the user check, so an unknown container gives 6A93 even
    // without login.
    if (uint16_t sw = Mass2Card::NeedUser(*app); sw != SW_OK) return Response::Sw(sw);
    // Kinds 0 to 2 are accepted; importing a kind again replaces the earlier certificate.
    if (d[4] > 2) return Response::Sw(0x6A80);
    c->certificates[d[4]] = Bytes(d.begin() + 9, d.end());
    return Response::Ok();
}

// 80 4E kind: length (4) and the certificate; length 0 when the container has none of the kind.
Response ExportCertificate(Mass2Card& card, const Apdu& a) {
    if (a.data.size() != 4) return Response::Sw(0x6700);
    CardApplication* app = AppOfData(card, a);
    if (!app) return Response::Sw(0x6A8B);
    CardContainer* c = ContainerById(*app, U16(a.data, 2));
    if (!c) return Response::Sw(0x6A93);
    Bytes out;
    // The kind comes from P1 and is not range-checked; any kind the container lacks just yields
    // length 0.
    auto it = c->certificates.find(a.p1);
    Put32(out, it == c->certificates.end() ? 0 : static_cast<uint32_t>(it->second.size()));
    if (it != c->certificates.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    return Response::Ok(out);
}

}  // namespace

// Each instruction byte is bound to its handler, matching the instruction codes in the comments
// above each handler.
void RegisterFileCommands(Mass2Card& card) {
    card.RegisterHandler(0x30, CreateFile);
    card.RegisterHandler(0x32, DeleteFile);
    card.RegisterHandler(0x34, EnumFile);
    card.RegisterHandler(0x36, GetFileInfo);
    card.RegisterHandler(0x38, ReadFile);
    card.RegisterHandler(0x3A, WriteFile);
    card.RegisterHandler(0x40, CreateContainer);
    card.RegisterHandler(0x42, OpenContainer);
    card.RegisterHandler(0x44, CloseContainer);
    card.RegisterHandler(0x46, EnumContainer);
    card.RegisterHandler(0x48, DeleteContainer);
    card.RegisterHandler(0x4A, GetContainerInfo);
    card.RegisterHandler(0x4C, ImportCertificate);
    card.RegisterHandler(0x4E, ExportCertificate);
}

}  // namespace mass2emu
