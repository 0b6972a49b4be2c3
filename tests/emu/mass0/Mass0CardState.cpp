/*
 * Turns a Mass0Card into a flat byte stream and back. Save writes a magic, a version and then
 * every field in one fixed order through StateWriter. Load reads the same order into local
 * variables and checks that the MF, the DFs, the current DF and the current EF agree with one
 * another. Only then does it assign them to the card, so a failed load leaves the card as it was.
 * Pointers are stored as ids or markers and rebuilt on load, and PowerOn clears what a replug
 * drops while keeping files and identity data.
 */
#include "emu/mass0/Mass0CardState.h"

#include "emu/StateCodec.h"

namespace mass0emu {

namespace {

constexpr uint8_t kMagic[4] = {'M', '0', 'S', 'T'};
// Load accepts only this exact version number.
constexpr uint8_t kVersion = 2;
// Where the current DF is.
constexpr uint8_t kNoDf = 0, kMfCurrent = 1, kDfCurrent = 2;

// Records are written in vector order after a U32 count, together with their try counters.
void SaveEf(emu::StateWriter& w, const Ef& ef) {
    w.U16(ef.id);
    w.U8(ef.type);
    w.U8(ef.readRight);
    w.U8(ef.writeRight);
    w.Bool(ef.active);
    w.Blob(ef.data);
    w.U32(static_cast<uint32_t>(ef.records.size()));
    for (const Record& r : ef.records) {
        w.U8(r.ref);
        w.U8(r.kind);
        w.U8(r.useRight);
        w.U8(r.changeRight);
        w.U8(r.maxTries);
        w.U8(r.triesLeft);
        w.Blob(r.value);
    }
}

bool LoadEf(emu::StateReader& r, Ef& ef) {
    uint32_t records = 0;
    if (!r.U16(ef.id) || !r.U8(ef.type) || !r.U8(ef.readRight) || !r.U8(ef.writeRight) || !r.Bool(ef.active) ||
        !r.Blob(ef.data) || !r.U32(records))
        return false;
    // Every field of every record must read successfully; one short read fails the whole load.
    for (uint32_t i = 0; i < records; ++i) {
        Record rec;
        if (!r.U8(rec.ref) || !r.U8(rec.kind) || !r.U8(rec.useRight) || !r.U8(rec.changeRight) || !r.U8(rec.maxTries) ||
            !r.U8(rec.triesLeft) || !r.Blob(rec.value))
            return false;
        ef.records.push_back(std::move(rec));
    }
    return true;
}

void SaveDf(emu::StateWriter& w, const Df& df) {
    w.U16(df.id);
    w.Text(df.name);
    w.Bool(df.active);
    w.U8(df.createRight);
    w.U8(df.deleteRight);
    w.U32(static_cast<uint32_t>(df.efs.size()));
    for (const auto& e : df.efs) SaveEf(w, e.second);
}

bool LoadDf(emu::StateReader& r, Df& df) {
    uint32_t efs = 0;
    if (!r.U16(df.id) || !r.Text(df.name) || !r.Bool(df.active) || !r.U8(df.createRight) || !r.U8(df.deleteRight) ||
        !r.U32(efs))
        return false;
    for (uint32_t i = 0; i < efs; ++i) {
        Ef ef;
        if (!LoadEf(r, ef)) return false;
        const uint16_t id = ef.id;
        // An EF id met twice within one DF makes the whole state invalid.
        if (!df.efs.emplace(id, std::move(ef)).second) return false;  // one EF twice
    }
    return true;
}

// Writes the entries in key order after a U32 count. LoadBytesByNumber rejects a key that appears
// twice.
void SaveBytesByNumber(emu::StateWriter& w, const std::map<uint8_t, Bytes>& m) {
    w.U32(static_cast<uint32_t>(m.size()));
    for (const auto& e : m) {
        w.U8(e.first);
        w.Blob(e.second);
    }
}

bool LoadBytesByNumber(emu::StateReader& r, std::map<uint8_t, Bytes>& m) {
    uint32_t n = 0;
    if (!r.U32(n)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t key = 0;
        Bytes value;
        if (!r.U8(key) || !r.Blob(value) || !m.emplace(key, std::move(value)).second) return false;
    }
    return true;
}

}  // namespace

Bytes Mass0CardState::Save(const Mass0Card& card) {
    emu::StateWriter w;
    for (uint8_t b : kMagic) w.U8(b);
    w.U8(kVersion);
    w.U32(card.firmwareMajor);
    w.Text(card.serial);
    w.Blob(card.headKey);
    w.Blob(card.propertyCommand);
    w.Blob(card.property);

    // The MF is optional and stored apart from the DFs, and each DF carries its own EFs.
    w.Bool(card.mf != nullptr);
    if (card.mf) SaveDf(w, *card.mf);
    w.U32(static_cast<uint32_t>(card.dfs.size()));
    for (const auto& d : card.dfs) SaveDf(w, d.second);
    // Pointers cannot be saved, so the current DF is stored as one of three markers, followed by
    // the DF's id only for kDfCurrent. The current EF is stored by id and is looked up in the
    // current DF on load.
    if (!card.currentDf) {
        w.U8(kNoDf);
    } else if (card.currentDf == card.mf.get()) {
        w.U8(kMfCurrent);
    } else {
        w.U8(kDfCurrent);
        w.U16(card.currentDf->id);
    }
    w.Bool(card.currentEf != nullptr);
    if (card.currentEf) w.U16(card.currentEf->id);
    w.U8(card.securityState);

    SaveBytesByNumber(w, card.exportPair);
    w.Blob(card.cipherKey);
    w.U8(card.cipherKeyCode);
    w.Blob(card.cipherResult);
    w.Bool(card.m_pending);
    w.U32(static_cast<uint32_t>(card.m_pendingSent));
    w.Blob(card.m_answerFrame);
    w.Bool(card.m_propertyPending);
    w.Blob(card.m_getResponse);
    return w.bytes();
}

bool Mass0CardState::Load(const Bytes& saved, Mass0Card& card) {
    emu::StateReader r(saved);
    for (uint8_t b : kMagic) {
        uint8_t got;
        if (!r.U8(got) || got != b) return false;
    }
    uint8_t version = 0;
    uint32_t firmware = 0;
    std::string serial;
    Bytes headKey, propertyCommand, property;
    bool hasMf = false;
    if (!r.U8(version) || version != kVersion || !r.U32(firmware) || !r.Text(serial) || !r.Blob(headKey) ||
        !r.Blob(propertyCommand) || !r.Blob(property) || !r.Bool(hasMf))
        return false;
    // The frame head is deciphered with single DES: its key is 8 bytes.
    if (headKey.size() != 8) return false;

    std::unique_ptr<Df> mf;
    if (hasMf) {
        mf.reset(new Df);
        if (!LoadDf(r, *mf)) return false;
    }
    uint32_t dfCount = 0;
    if (!r.U32(dfCount)) return false;
    std::map<uint16_t, Df> dfs;
    for (uint32_t i = 0; i < dfCount; ++i) {
        Df df;
        if (!LoadDf(r, df)) return false;
        const uint16_t id = df.id;
        if (!dfs.emplace(id, std::move(df)).second) return false;
    }
    // DFs live in the MF: without one there are none.
    if (!mf && !dfs.empty()) return false;

    uint8_t where = 0;
    uint16_t dfId = 0, efId = 0;
    bool hasEf = false;
    // A marker above kDfCurrent is invalid. So is marker 2 followed by an id that no loaded DF
    // has, which is caught by the check on current below.
    if (!r.U8(where) || where > kDfCurrent || (where == kDfCurrent && !r.U16(dfId)) || !r.Bool(hasEf) ||
        (hasEf && !r.U16(efId)))
        return false;
    Df* current = where == kMfCurrent ? mf.get() : nullptr;
    if (where == kDfCurrent) {
        auto it = dfs.find(dfId);
        current = it == dfs.end() ? nullptr : &it->second;
    }
    if (where != kNoDf && !current) return false;
    // The current EF is one of the current DF's.
    if (hasEf && (!current || !current->efs.count(efId))) return false;

    uint8_t security = 0, cipherKeyCode = 0;
    std::map<uint8_t, Bytes> exportPair;
    Bytes cipherKey, cipherResult, answerFrame, getResponse;
    bool pending = false, propertyPending = false;
    uint32_t pendingSent = 0;
    // AtEnd makes trailing bytes invalid as well.
    if (!r.U8(security) || !LoadBytesByNumber(r, exportPair) || !r.Blob(cipherKey) || !r.U8(cipherKeyCode) ||
        !r.Blob(cipherResult) || !r.Bool(pending) || !r.U32(pendingSent) || !r.Blob(answerFrame) ||
        !r.Bool(propertyPending) || !r.Blob(getResponse) || !r.AtEnd())
        return false;

    // Node addresses survive moving the containers, so the current DF and EF stay valid.
    card.firmwareMajor = firmware;
    card.serial = std::move(serial);
    card.headKey = std::move(headKey);
    card.propertyCommand = std::move(propertyCommand);
    card.property = std::move(property);
    card.mf = std::move(mf);
    card.dfs = std::move(dfs);
    card.currentDf = current;
    // current is non-null whenever hasEf holds, and at() cannot throw because the id was checked
    // above.
    card.currentEf = hasEf ? &current->efs.at(efId) : nullptr;
    card.securityState = security;
    card.exportPair = std::move(exportPair);
    card.cipherKey = std::move(cipherKey);
    card.cipherKeyCode = cipherKeyCode;
    card.cipherResult = std::move(cipherResult);
    card.m_pending = pending;
    card.m_pendingSent = pendingSent;
    card.m_answerFrame = std::move(answerFrame);
    card.m_propertyPending = propertyPending;
    card.m_getResponse = std::move(getResponse);
    // m_endless61 is never saved, so it always starts false after a load.
    card.m_endless61 = false;
    return true;
}

void Mass0CardState::PowerOn(Mass0Card& card) {
    // The MF becomes current, or no DF at all when there is no MF. The file tree, serial, head key
    // and property data stay.
    card.currentDf = card.mf.get();
    card.currentEf = nullptr;
    card.securityState = 0;
    card.exportPair.clear();
    card.cipherKey.clear();
    card.cipherKeyCode = 0;
    card.cipherResult.clear();
    card.m_pending = false;
    card.m_pendingSent = 0;
    card.m_answerFrame.clear();
    card.m_propertyPending = false;
    card.m_getResponse.clear();
    card.m_endless61 = false;
}

}  // namespace mass0emu
