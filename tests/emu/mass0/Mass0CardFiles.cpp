// The Mass0 card's file-system and PIN instructions.
#include <algorithm>
#include <cstring>

#include <openssl/rand.h>

#include "emu/mass0/Mass0Card.h"

namespace mass0emu {

namespace {

// A parsed command. hasLc is set whenever data bytes came with it. le holds the expected answer
// length, with a one-byte 00 already turned into 256, and stays 0 when no Le was sent; Random and
// Block refuse that 0.
struct Cmd {
    uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
    bool hasLc = false;
    Bytes data;
    unsigned le = 0;  // 0 when absent
};

// These are the CLA/INS pairs that Parse gives a two-byte length when blocks are wide. They are
// the same pairs that Execute routes to Block.
bool IsBlock(uint8_t cla, uint8_t ins) {
    return (cla == 0x00 && (ins == 0xB0 || ins == 0xD6)) ||
           (cla == 0x80 && (ins == 0xB9 || ins == 0xDB || ins == 0xC0 || ins == 0xF0));
}

// Checks the INS alone. Parse calls it only after IsBlock matched, and Block is reached only for
// block keys.
bool IsBlockWrite(uint8_t ins) { return ins == 0xD6 || ins == 0xDB || ins == 0xF0; }

// Short APDUs; block commands of firmware above 1 carry a two-byte length instead of Lc or Le.
bool Parse(const Bytes& a, bool wideBlocks, Cmd& c) {
    if (a.size() < 4) return false;
    c.cla = a[0];
    c.ins = a[1];
    c.p1 = a[2];
    c.p2 = a[3];
    // Wide form: CLA INS P1 P2, then a big-endian length in bytes 4-5. A write must carry exactly
    // that many data bytes, so 80 F0 00 00 01 00 needs 256 more, 262 bytes in all. A read must be
    // exactly six bytes and its length becomes le, so a length of 0 reaches Block as le 0 and is
    // refused there.
    if (wideBlocks && IsBlock(c.cla, c.ins)) {
        if (a.size() < 6) return false;
        const size_t n = static_cast<size_t>(a[4] << 8 | a[5]);
        if (IsBlockWrite(c.ins)) {
            if (a.size() != 6 + n) return false;
            c.hasLc = true;
            c.data.assign(a.begin() + 6, a.end());
        } else {
            if (a.size() != 6) return false;
            c.le = static_cast<unsigned>(n);
        }
        return true;
    }
    // Short form: four bytes carry neither Lc nor Le, and five bytes carry only Le.
    if (a.size() == 4) return true;
    if (a.size() == 5) {
        c.le = a[4] ? a[4] : 256;
        return true;
    }
    // Otherwise byte 4 is Lc, with 00 meaning 256, and one trailing Le byte is optional. For
    // example, 00 D6 00 10 03 AA BB CC has Lc 3 and 8 bytes; 9 bytes would add an Le, and any
    // other size fails.
    const size_t lc = a[4] ? a[4] : 256;
    if (a.size() != 5 + lc && a.size() != 6 + lc) return false;
    c.hasLc = true;
    c.data.assign(a.begin() + 5, a.begin() + 5 + static_cast<long>(lc));
    if (a.size() == 6 + lc) c.le = a.back() ? a.back() : 256;
    return true;
}

// Reads two big-endian bytes at `at`. Every caller has checked that the data reaches at + 2:
// activation, Select and Delete need exactly 2 bytes, DF creation at least 5, and EF creation
// exactly 7.
uint16_t Id(const Bytes& d, size_t at = 0) { return static_cast<uint16_t>(d[at] << 8 | d[at + 1]); }

// A DF's FCI is 6F wrapping tag 84 with the name and tag 85 with the two-byte id. For example, the
// name "AB" gives 6F 08 84 02 'A' 'B' 85 02 followed by the id.
Bytes DfFci(const Df& df) {
    Bytes name(df.name.begin(), df.name.end());
    Bytes inner = {0x84, static_cast<uint8_t>(name.size())};
    inner.insert(inner.end(), name.begin(), name.end());
    const uint8_t prop[] = {0x85, 0x02, static_cast<uint8_t>(df.id >> 8), static_cast<uint8_t>(df.id)};
    inner.insert(inner.end(), prop, prop + sizeof(prop));
    Bytes fci = {0x6F, static_cast<uint8_t>(inner.size())};
    fci.insert(fci.end(), inner.begin(), inner.end());
    return fci;
}

// An EF's FCI is tag 82 with the type, then tag A5 with eight bytes: id, type, read right, write
// right, activation flag and big-endian content size. The inner part is always 13 bytes, so the
// answer always starts 6F 0D.
Bytes EfFci(const Ef& ef) {
    const size_t size = ef.data.size();
    Bytes inner = {0x82,
                   0x01,
                   ef.type,
                   0xA5,
                   0x08,
                   static_cast<uint8_t>(ef.id >> 8),
                   static_cast<uint8_t>(ef.id),
                   ef.type,
                   ef.readRight,
                   ef.writeRight,
                   static_cast<uint8_t>(ef.active ? 1 : 0),
                   static_cast<uint8_t>(size >> 8),
                   static_cast<uint8_t>(size & 0xFF)};
    Bytes fci = {0x6F, static_cast<uint8_t>(inner.size())};
    fci.insert(fci.end(), inner.begin(), inner.end());
    return fci;
}

// Accepts only P1 = P2 = 00 with a two-byte id, and fails for every id while there is no MF. The
// id is tried as 3F00 for the MF, then among the DFs, then through FindEf. A DF goes through
// SelectDfState, while an EF only becomes currentEf and leaves the current DF as it is.
Bytes Select(Mass0Card& card, const Cmd& c) {
    if (c.p1 != 0 || c.p2 != 0 || c.data.size() != 2) return Sw(0x6A86);
    const uint16_t id = Id(c.data);
    if (!card.mf) return Sw(0x6A82);
    if (id == 0x3F00) {
        card.SelectDfState(card.mf.get());
        return Ok(DfFci(*card.mf));
    }
    auto df = card.dfs.find(id);
    if (df != card.dfs.end()) {
        card.SelectDfState(&df->second);
        return Ok(DfFci(df->second));
    }
    Ef* ef = card.FindEf(id);
    if (!ef) return Sw(0x6A82);
    card.currentEf = ef;
    return Ok(EfFci(*ef));
}

// P2 01 activates an existing file named by a two-byte id, and P2 00 creates one; in both cases P1
// 00, 01 or 02 picks the MF, a DF or an EF. Activation is what later puts a file's rights into
// force in Block, Delete and PutRecord.
Bytes Create(Mass0Card& card, const Cmd& c) {
    if (c.p2 == 0x01) {  // activation
        if (c.data.size() != 2) return Sw(0x6700);
        const uint16_t id = Id(c.data);
        if (c.p1 == 0x00) {
            if (!card.mf || id != 0x3F00) return Sw(0x6A82);
            card.mf->active = true;
            return Ok();
        }
        if (c.p1 == 0x01) {
            auto df = card.dfs.find(id);
            if (df == card.dfs.end()) return Sw(0x6A82);
            df->second.active = true;
            return Ok();
        }
        Ef* ef = c.p1 == 0x02 ? card.FindEf(id) : nullptr;
        if (!ef) return Sw(0x6A82);
        ef->active = true;
        return Ok();
    }
    if (c.p2 != 0x00) return Sw(0x6A86);
    switch (c.p1) {
    case 0x00: {
        // Format must leave a fresh MF here, since it is used right after. The new MF starts
        // inactive and takes its name from data byte 3 on; bytes 0 to 2 are required but not
        // stored.
        if (c.data.size() < 4) return Sw(0x6700);
        if (card.mf) return Sw(0x6A89);
        card.Format();
        card.mf->active = false;
        card.mf->name.assign(c.data.begin() + 3, c.data.end());
        return Ok();
    }
    case 0x01: {
        // The DF data is a two-byte id, the create right, the delete right, then a name of at
        // least one byte. A DF can be made only while the MF is current, and its id may clash
        // neither with 3F00 nor with an existing DF.
        if (c.data.size() < 5) return Sw(0x6700);
        if (!card.mf || card.currentDf != card.mf.get()) return Sw(0x6985);
        const uint16_t id = Id(c.data);
        if (card.dfs.count(id) || id == 0x3F00) return Sw(0x6A89);
        Df& df = card.dfs[id];
        df.id = id;
        df.createRight = c.data[2];
        df.deleteRight = c.data[3];
        df.name.assign(c.data.begin() + 4, c.data.end());
        return Ok();
    }
    case 0x02: {
        // The EF data is exactly seven bytes: id, type, read right, write right and a big-endian
        // size. For example, 00 15 01 00 00 00 80 makes EF 0015 of type 1 holding 128 zero bytes.
        // A capacity of 0 sets no limit; with capacity 200 and 100 already used, that EF is
        // refused with 6A84.
        if (c.data.size() != 7) return Sw(0x6700);
        if (!card.currentDf) return Sw(0x6985);
        const uint16_t id = Id(c.data);
        if (card.currentDf->efs.count(id)) return Sw(0x6A89);
        const size_t size = Id(c.data, 5);
        if (card.currentDf->capacity && card.currentDf->UsedSpace() + size > card.currentDf->capacity)
            return Sw(0x6A84);
        Ef& ef = card.currentDf->efs[id];
        ef.id = id;
        ef.type = c.data[2];
        ef.readRight = c.data[3];
        ef.writeRight = c.data[4];
        ef.data.assign(Id(c.data, 5), 0x00);
        // A created EF becomes the current file.
        card.currentEf = &ef;
        return Ok();
    }
    default: return Sw(0x6A86);
    }
}

Bytes Delete(Mass0Card& card, const Cmd& c) {
    // Both deletes take exactly a two-byte id with P2 00. P1 01 deletes a DF and P1 02 deletes an
    // EF.
    if (c.data.size() != 2 || c.p2 != 0) return Sw(0x6700);
    const uint16_t id = Id(c.data);
    if (c.p1 == 0x01) {
        if (!card.mf || !card.dfs.count(id)) return Sw(0x6A82);
        // A DF belongs to the MF: its delete right is met by the state verified in the MF, which
        // the card keeps only while the MF is the current DF.
        const Df& df = card.dfs[id];
        const uint8_t mfState = card.currentDf == card.mf.get() ? card.securityState : 0;
        // Only the high nibble of the delete right is compared. For example, a delete right of
        // 0x20 needs state 2 or more, reached while the MF is current, whereas from inside the DF
        // mfState is 0 and the delete fails. An inactive DF is deleted with no check.
        if (df.active && mfState < (df.deleteRight >> 4)) return Sw(0x6982);
        // When the DF being erased is current, the MF is selected first, so currentDf never points
        // into the erased map node.
        if (card.currentDf == &card.dfs[id]) card.SelectDfState(card.mf.get());
        card.dfs.erase(id);
        return Ok();
    }
    if (c.p1 == 0x02) {
        Ef* ef = card.FindEf(id);
        if (!ef) return Sw(0x6A82);
        // Deleting an EF writes it: its write right holds once it is activated.
        if (ef->active && !card.RightMet(ef->writeRight)) return Sw(0x6982);
        // currentEf is cleared before the erase only when it is this EF, so it is not left
        // pointing at the freed file.
        if (card.currentEf == ef) card.currentEf = nullptr;
        card.currentDf->efs.erase(id);
        return Ok();
    }
    return Sw(0x6A86);
}

// 84 01 00 00 carries serial characters 0 to 7 and only checks them; 84 01 00 01 carries
// characters 2 to 9 and erases the whole file system.
Bytes EraseAll(Mass0Card& card, const Cmd& c) {
    // Both forms need eight data bytes and a serial of at least ten characters. With the serial
    // ABCDEFGHIJ, P2 00 accepts ABCDEFGH, while P2 01 erases only for CDEFGHIJ.
    if (c.data.size() != 8 || card.serial.size() < 10) return Sw(0x6700);
    if (c.p2 == 0x00) {
        return std::equal(c.data.begin(), c.data.end(), card.serial.begin()) ? Ok() : Sw(0x6982);
    }
    if (c.p2 != 0x01 || !std::equal(c.data.begin(), c.data.end(), card.serial.begin() + 2)) return Sw(0x6982);
    // Erasing drops the MF, every DF, both current pointers and the security state. Until an MF is
    // created again, every SELECT answers 6A82.
    card.mf.reset();
    card.dfs.clear();
    card.currentDf = nullptr;
    card.currentEf = nullptr;
    card.securityState = 0;
    return Ok();
}

// Reading and writing the current EF, in every mode under the EF's rights once it is activated
// (before that the host writes its initial content). Key files never leave the card, and an RSA
// private key file only through NOPREVILEGE (B9), still under its read right.
Bytes Block(Mass0Card& card, const Cmd& c) {
    Ef* ef = card.currentEf;
    // Works on the EF that Select or Create last made current; with none, the answer is 6986.
    if (!ef) return Sw(0x6986);
    const bool write = IsBlockWrite(c.ins);
    const bool privileged = c.ins == 0xB9 || c.ins == 0xDB;
    // Type 5 is the type KeyFileRecord requires of the key file that holds the PIN records.
    if (ef->type == 5) return Sw(0x6981);
    if (!write && ef->type == 11 && !privileged) return Sw(0x6982);
    if (ef->active && !card.RightMet(write ? ef->writeRight : ef->readRight)) return Sw(0x6982);
    // P1P2 is a big-endian offset. n is the data length for a write and Le for a read. For a
    // 100-byte EF, offset 0x0060 with Le 8 would end at 104 and gets 6B00, while Le 4 returns
    // bytes 96 to 99.
    const size_t offset = static_cast<size_t>(c.p1 << 8 | c.p2);
    const size_t n = write ? c.data.size() : c.le;
    if (n == 0) return Sw(0x6700);
    if (offset + n > ef->data.size()) return Sw(0x6B00);
    if (write) {
        std::copy(c.data.begin(), c.data.end(), ef->data.begin() + static_cast<long>(offset));
        return Ok();
    }
    return Ok(Bytes(ef->data.begin() + static_cast<long>(offset), ef->data.begin() + static_cast<long>(offset + n)));
}

// EF 001C counts as the key file only when its type is 5. *file is set even when no record
// matches, so that PutRecord can tell a missing key file (6A82) from a missing record. A record
// must match on both ref and kind.
Record* KeyFileRecord(Mass0Card& card, uint8_t ref, uint8_t kind, Ef** file) {
    Ef* kf = card.FindEf(0x001C);
    *file = kf && kf->type == 5 ? kf : nullptr;
    if (!*file) return nullptr;
    for (auto& r : kf->records) {
        if (r.ref == ref && r.kind == kind) return &r;
    }
    return nullptr;
}

Bytes PutRecord(Mass0Card& card, const Cmd& c) {
    // The record data is: ref, a fixed 01, kind, use right, a fixed 0F, change right, a tries
    // byte, then the value. In the tries byte the high nibble is the limit and the low nibble the
    // tries left, so 33 gives 3 of 3.
    if (c.data.size() < 7 || c.data[1] != 0x01 || c.data[4] != 0x0F) return Sw(0x6A80);
    Record r;
    r.ref = c.data[0];
    r.kind = c.data[2];
    r.useRight = c.data[3];
    r.changeRight = c.data[5];
    r.maxTries = c.data[6] >> 4;
    r.triesLeft = c.data[6] & 0x0F;
    r.value.assign(c.data.begin() + 7, c.data.end());
    Ef* kf = nullptr;
    Record* existing = KeyFileRecord(card, r.ref, r.kind, &kf);
    if (!kf) return Sw(0x6A82);
    // P1 00 adds a record whose ref and kind pair is new. P1 01 replaces an existing record under
    // that record's change right, which is checked whether or not the key file is active.
    if (c.p1 == 0x00) {
        if (existing) return Sw(0x6A89);
        // An activated key file takes new records only under its write right.
        if (kf->active && !card.RightMet(kf->writeRight)) return Sw(0x6982);
        kf->records.push_back(r);
        return Ok();
    }
    if (c.p1 == 0x01) {
        if (!existing) return Sw(0x6A88);
        if (!card.RightMet(existing->changeRight)) return Sw(0x6982);
        *existing = r;
        return Ok();
    }
    return Sw(0x6A86);
}

// Checks a PIN against its record, counting the try.
Bytes CheckPin(Mass0Card& card, Record& pin, const Bytes& value) {
    // A PIN with no tries left answers 6983 without its value being compared, so even a correct
    // value no longer passes.
    if (pin.triesLeft == 0) return Sw(0x6983);
    if (value != pin.value) {
        // Each wrong value costs a try. With 3 tries left, a wrong value leaves 2 and answers
        // 63C2; the third wrong value in a row answers 6983.
        --pin.triesLeft;
        if (pin.triesLeft == 0) return Sw(0x6983);
        return Sw(static_cast<uint16_t>(0x63C0 | pin.triesLeft));
    }
    // Success restores the full count and raises the security state to the low nibble of the use
    // right. It never lowers a state already reached: at state 2, a PIN whose use right is 0x31
    // leaves the state at 2.
    pin.triesLeft = pin.maxTries;
    card.securityState = std::max<uint8_t>(card.securityState, pin.useRight & 0x0F);
    return Ok();
}

Bytes Verify(Mass0Card& card, const Cmd& c) {
    if (!card.currentDf) return Sw(0x6A82);
    // The PIN is looked up by the reference in P2 within the current DF, and the whole data is
    // taken as its value.
    Record* pin = card.currentDf->FindPin(c.p2);
    if (!pin) return Sw(0x6A88);
    return CheckPin(card, *pin, c.data);
}

Bytes ChangePin(Mass0Card& card, const Cmd& c) {
    if (!card.currentDf || c.p1 != 0x01) return Sw(0x6A86);
    Record* pin = card.currentDf->FindPin(c.p2);
    if (!pin) return Sw(0x6A88);
    // The data is old PIN, FF, new PIN, split at the first FF. The old value therefore cannot
    // contain FF, while the new one can and may even be empty. The new value is stored only after
    // the old one passes CheckPin, which counts the try.
    auto sep = std::find(c.data.begin(), c.data.end(), 0xFF);
    if (sep == c.data.end()) return Sw(0x6A80);
    Bytes out = CheckPin(card, *pin, Bytes(c.data.begin(), sep));
    if (out != Ok()) return out;
    pin->value.assign(sep + 1, c.data.end());
    return Ok();
}

Bytes RetryCounter(Mass0Card& card, const Cmd& c) {
    if (!card.currentDf) return Sw(0x6A82);
    Record* pin = card.currentDf->FindPin(c.p2);
    if (!pin) return Sw(0x6A88);
    // Returns one byte with the try limit in the high nibble and the tries left in the low nibble;
    // for example, 53 means 3 tries left of 5.
    return Ok({static_cast<uint8_t>(pin->maxTries << 4 | pin->triesLeft)});
}

Bytes Random(const Cmd& c) {
    // Needs an Le and no data; Le 00 in a five-byte APDU asks for 256 bytes. RAND_bytes returns 1
    // on success, and any other result gives 6F00.
    if (c.hasLc || c.le == 0) return Sw(0x6700);
    Bytes r(c.le);
    if (RAND_bytes(r.data(), static_cast<int>(r.size())) != 1) return Sw(0x6F00);
    return Ok(r);
}

}  // namespace

Bytes Mass0Card::Execute(const Bytes& apdu) {
    Cmd c;
    if (!Parse(apdu, firmwareMajor > 1, c)) return Sw(0x6700);
    // Commands are keyed with CLA in the high byte and INS in the low byte, so 00 A4 and 80 A4 are
    // different commands. Anything unlisted answers 6D00.
    const uint16_t key = static_cast<uint16_t>(c.cla << 8 | c.ins);
    switch (key) {
    case 0x00A4: return Select(*this, c);
    case 0x80E0: return Create(*this, c);
    case 0x80E4: return Delete(*this, c);
    case 0x8401: return EraseAll(*this, c);
    case 0x00B0:
    case 0x00D6:
    case 0x80B9:
    case 0x80DB:
    case 0x80C0:
    case 0x80F0: return Block(*this, c);
    case 0x80D4: return PutRecord(*this, c);
    case 0x0020: return Verify(*this, c);
    case 0x805E: return ChangePin(*this, c);
    case 0x00AC: return RetryCounter(*this, c);
    case 0x0084: return Random(c);
    case 0x80B2:  // the property block of a PCIe slot key
        // Returns the stored property bytes only for P1 = P2 = 00 with the exact data 02 00.
        if (c.p1 != 0 || c.p2 != 0 || c.data != Bytes{0x02, 0x00}) return Sw(0x6A86);
        return Ok(property);
    case 0x80B6:
    case 0x80B8:
    case 0x80BA:
    case 0x80F2:
    case 0x80F4:
    case 0x80F5:
    case 0x80F6:
    // The RSA and SM2 instructions go to KeyCommand with the parsed fields. There, hasLc is what
    // tells B6 generation into files apart from the exportable pair.
    case 0x80F7: return KeyCommand(*this, c.ins, c.p1, c.p2, c.data, c.hasLc, c.le);
    default: return Sw(0x6D00);
    }
}

}  // namespace mass0emu
