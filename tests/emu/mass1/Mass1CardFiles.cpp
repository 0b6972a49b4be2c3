// File commands of the emulated Mass1 key: SELECT FILE, CREATE FILE, the erasure of the master
// file, DELETE FILE, READ BINARY and UPDATE BINARY with identifier and short-identifier
// addressing. Each checks the right its access bytes give: creating needs the directory's create
// right, deleting the file's write (or the directory's delete) right, erasing the master file's
// delete right, reading and writing a transparent file its read and write rights.
#include <algorithm>

#include "emu/mass1/Mass1Card.h"

namespace mass1emu {
namespace {

uint16_t Fid(const Apdu& a) { return static_cast<uint16_t>(a.data[0] << 8 | a.data[1]); }

// File control information of a directory: 6F L 84 n name.
Bytes DirFci(const File& d) {
    Bytes fci(4 + d.name.size());
    fci[0] = 0x6F;
    fci[1] = static_cast<uint8_t>(2 + d.name.size());
    fci[2] = 0x84;
    fci[3] = static_cast<uint8_t>(d.name.size());
    std::copy(d.name.begin(), d.name.end(), fci.begin() + 4);
    return fci;
}

// 00 A4 00 00 02 fid: the master file, the current directory itself, or a file of it.
Response Select(Mass1Card& card, const Apdu& a) {
    if (a.p1 || a.p2 || a.data.size() != 2) return Response::Sw(0x6A86);
    uint16_t fid = Fid(a);
    if (!card.mf()) return Response::Sw(0x6A82);
    if (fid == 0x3F00) {
        card.SetCurrentDir(card.mf());
        return Response::Ok(DirFci(*card.mf()));
    }
    File* cur = card.currentDir();
    if (cur && cur->fid == fid) return Response::Ok(DirFci(*cur));
    File* f = cur ? cur->Child(fid) : nullptr;
    if (!f || f->IsKeyFile()) return Response::Sw(0x6A82);
    if (f->IsDir()) {
        card.SetCurrentDir(f);
        return Response::Ok(DirFci(*f));
    }
    card.currentEf = f;
    return Response::Ok();
}

// 80 E0 fid Lc body.
Response Create(Mass1Card& card, const Apdu& a) {
    if (a.data.empty()) return Response::Sw(0x6700);
    const Bytes& b = a.data;
    uint16_t fid = static_cast<uint16_t>(a.p1 << 8 | a.p2);
    uint8_t type = b[0];
    if (fid == 0x3F00) {
        if (type != 0x38 || b.size() != 13) return Response::Sw(0x6A80);
        if (card.mf()) return Response::Sw(0x6A89);
        auto mf = std::make_unique<File>();
        mf->fid = 0x3F00;
        mf->type = 0x38;
        mf->size = static_cast<uint16_t>(b[1] << 8 | b[2]);
        mf->ac1 = b[3];
        mf->ac2 = b[4];
        mf->body = b;
        card.AdoptMf(std::move(mf));
        card.securityState = 0;
        card.mfSecurityState = 0;
        return Response::Ok();
    }
    File* cur = card.currentDir();
    if (!cur) return Response::Sw(0x6A82);
    if (!card.AllowedFor(cur, cur->ac1)) return Response::Sw(0x6982);
    size_t want = type == 0x38 ? 23 : (type == 0x3F || type == 0x28 || type == 0x29 || type == 0x2A) ? 7 : 0;
    if (!want) return Response::Sw(0x6A80);
    if (b.size() != want) return Response::Sw(0x6700);
    if (cur->Child(fid) || (type == 0x3F && cur->KeyFile())) return Response::Sw(0x6A89);
    uint16_t size = static_cast<uint16_t>(b[1] << 8 | b[2]);
    if (cur->UsedSpace() + size > cur->size) return Response::Sw(0x6A84);
    auto f = std::make_unique<File>();
    f->fid = fid;
    f->type = type;
    f->size = size;
    f->body = b;
    f->parent = cur;
    f->ac1 = b[3];
    f->ac2 = b[4];
    if (type == 0x38) {
        auto end = std::find(b.begin() + 8, b.end(), 0);
        f->name.assign(b.begin() + 8, end);
    } else if (type != 0x3F) {
        f->sfi = b[6] ? b[6] : (fid < 0x20 ? static_cast<uint8_t>(fid) : 0);
        f->data.assign(size, 0);
        f->creating = true;
    }
    cur->children.push_back(std::move(f));
    return Response::Ok();
}

// 80 0E 00 00 00: the whole file system goes.
Response EraseMf(Mass1Card& card, const Apdu& a) {
    if (a.p1 || a.p2 || a.hasLc) return Response::Sw(0x6A86);
    if (!card.mf()) return Response::Sw(0x6A82);
    if (!card.AllowedFor(card.mf(), card.mf()->ac2)) return Response::Sw(0x6982);
    card.EraseAll();
    return Response::Ok();
}

// 80 EE 00 01 02 fid deletes a file of the current directory; 80 EE 00 00 02 fid a directory.
Response Delete(Mass1Card& card, const Apdu& a) {
    if (a.p1 || a.p2 > 1 || a.data.size() != 2) return Response::Sw(0x6A86);
    File* cur = card.currentDir();
    if (!cur) return Response::Sw(0x6A82);
    uint16_t fid = Fid(a);
    auto& ch = cur->children;
    auto it = std::find_if(ch.begin(), ch.end(), [&](const std::unique_ptr<File>& f) {
        return f->fid == fid && (a.p2 == 0 ? f->IsDir() : !f->IsDir());
    });
    if (it == ch.end()) return Response::Sw(0x6A82);
    if (!card.AllowedFor(it->get(), (*it)->ac2)) return Response::Sw(0x6982);
    if (card.currentEf == it->get()) card.currentEf = nullptr;
    ch.erase(it);
    return Response::Ok();
}

// P1 bit 7 set: short identifier in P1's low six bits and offset in P2; bits 7 and 6 set name a
// file of the master file, bit 7 alone a file of the current directory. Otherwise the current
// transparent file and a 15-bit offset.
uint16_t Resolve(Mass1Card& card, const Apdu& a, File*& f, size_t& offset) {
    f = nullptr;
    if (a.p1 & 0x80) {
        File* dir = (a.p1 & 0x40) ? card.mf() : card.currentDir();
        if (!dir) return 0x6A82;
        f = dir->ChildBySfi(a.p1 & 0x3F);
        if (!f) return 0x6A82;
        card.currentEf = f;
        offset = a.p2;
    } else {
        f = card.currentEf;
        if (!f) return 0x6986;
        offset = static_cast<size_t>(a.p1 << 8 | a.p2);
    }
    if (!f->IsTransparent()) return 0x6981;
    return SW_OK;
}

Response ReadBinary(Mass1Card& card, const Apdu& a) {
    if (a.hasLc || !a.hasLe) return Response::Sw(0x6700);
    File* f;
    size_t off = 0;
    uint16_t sw = Resolve(card, a, f, off);
    if (sw != SW_OK) return Response::Sw(sw);
    if (!card.AllowedFor(f, f->ac1)) return Response::Sw(0x6982);
    if (off >= f->data.size()) return Response::Sw(0x6B00);
    size_t avail = f->data.size() - off;
    if (a.le > avail) return Response::Sw(static_cast<uint16_t>(0x6C00 | (avail & 0xFF)));
    return Response::Ok(
        Bytes(f->data.begin() + static_cast<long>(off), f->data.begin() + static_cast<long>(off + a.le)));
}

Response UpdateBinary(Mass1Card& card, const Apdu& a) {
    if (!a.hasLc) return Response::Sw(0x6700);
    File* f;
    size_t off = 0;
    uint16_t sw = Resolve(card, a, f, off);
    if (sw != SW_OK) return Response::Sw(sw);
    if (!f->creating && !card.AllowedFor(f, f->ac2)) return Response::Sw(0x6982);
    if (off + a.data.size() > f->data.size()) return Response::Sw(0x6A84);
    std::copy(a.data.begin(), a.data.end(), f->data.begin() + static_cast<long>(off));
    if (off + a.data.size() == f->data.size()) f->creating = false;
    return Response::Ok();
}

}  // namespace

void RegisterFileHandlers(Mass1Card& card) {
    card.RegisterHandler(0x00, 0xA4, Select);
    card.RegisterHandler(0x80, 0xE0, Create);
    card.RegisterHandler(0x80, 0x0E, EraseMf);
    card.RegisterHandler(0x80, 0xEE, Delete);
    card.RegisterHandler(0x00, 0xB0, ReadBinary);
    card.RegisterHandler(0x00, 0xD6, UpdateBinary);
}

}  // namespace mass1emu
