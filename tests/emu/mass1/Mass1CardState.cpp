/*
 * Saves the emulated card's state as one byte stream and restores it: a magic and version, the
 * file tree written depth first with each file's keys, the current directory and current file as
 * child-index paths from the master file, the security, challenge and pending fields, the RSA
 * component map, then the key state if one is given. Save and Load must write and read every field
 * in the same order. Load reads everything into locals and assigns to the card only once the whole
 * stream has parsed and been checked, so a rejected stream leaves the card and key state as they
 * were.
 */
#include "emu/mass1/Mass1CardState.h"

#include "emu/StateCodec.h"
#include "emu/mass1/Mass1CardKeys.h"

namespace mass1emu {

namespace {

constexpr uint8_t kMagic[4] = {'M', '1', 'S', 'T'};
constexpr uint8_t kVersion = 1;
// Marks an absent file; it is far above kMaxDepth, so LoadPath never takes it for a path length.
constexpr uint16_t kNone = 0xFFFF;
// Directories nest a few levels on a real key; a deeper saved tree is damaged.
constexpr int kMaxDepth = 16;

void SaveFile(emu::StateWriter& w, const File& f) {
    w.U16(f.fid);
    w.U8(f.type);
    w.U16(f.size);
    w.U8(f.ac1);
    w.U8(f.ac2);
    w.U8(f.sfi);
    w.Bool(f.creating);
    w.Blob(f.body);
    w.Blob(f.data);
    w.Text(f.name);
    w.U32(static_cast<uint32_t>(f.keys.size()));
    for (const Key& k : f.keys) {
        w.U8(k.type);
        w.U8(k.id);
        for (uint8_t b : k.header) w.U8(b);
        w.Blob(k.value);
        w.U8(k.maxTries);
        w.U8(k.triesLeft);
        w.Bool(k.changed);
    }
    w.U32(static_cast<uint32_t>(f.children.size()));
    for (const auto& c : f.children) SaveFile(w, *c);
}

// Reads fields in exactly SaveFile's order and recurses once per child level, failing beyond
// kMaxDepth; on failure the partly filled file is dropped by the caller.
bool LoadFile(emu::StateReader& r, File& f, int depth) {
    if (depth > kMaxDepth) return false;
    uint32_t keys = 0, children = 0;
    if (!r.U16(f.fid) || !r.U8(f.type) || !r.U16(f.size) || !r.U8(f.ac1) || !r.U8(f.ac2) || !r.U8(f.sfi) ||
        !r.Bool(f.creating) || !r.Blob(f.body) || !r.Blob(f.data) || !r.Text(f.name) || !r.U32(keys))
        return false;
    for (uint32_t i = 0; i < keys; ++i) {
        Key k;
        if (!r.U8(k.type) || !r.U8(k.id)) return false;
        for (uint8_t& b : k.header)
            if (!r.U8(b)) return false;
        if (!r.Blob(k.value) || !r.U8(k.maxTries) || !r.U8(k.triesLeft) || !r.Bool(k.changed)) return false;
        f.keys.push_back(std::move(k));
    }
    if (!r.U32(children)) return false;
    for (uint32_t i = 0; i < children; ++i) {
        auto c = std::make_unique<File>();
        if (!LoadFile(r, *c, depth + 1)) return false;
        // Parent links are never saved; they are rebuilt here so that PathOf and the current-file
        // check in Load work on the restored tree.
        c->parent = &f;
        f.children.push_back(std::move(c));
    }
    return true;
}

// A file as the child indexes that lead to it from the master file.
std::vector<uint16_t> PathOf(const File* f) {
    // Climbs through parent links, finding the file's index among its siblings and putting it in
    // front. Example: the second child of the master file's first child gives {0, 1}; the master
    // file itself gives an empty path.
    std::vector<uint16_t> path;
    for (; f && f->parent; f = f->parent) {
        const auto& siblings = f->parent->children;
        for (size_t i = 0; i < siblings.size(); ++i)
            if (siblings[i].get() == f) {
                path.insert(path.begin(), static_cast<uint16_t>(i));
                break;
            }
    }
    return path;
}

void SavePath(emu::StateWriter& w, const File* mf, const File* f) {
    // No file, or no tree to find it in, is written as kNone and read back as null.
    if (!f || !mf) {
        w.U16(kNone);
        return;
    }
    std::vector<uint16_t> path = PathOf(f);
    w.U16(static_cast<uint16_t>(path.size()));
    for (uint16_t i : path) w.U16(i);
}

bool LoadPath(emu::StateReader& r, File* mf, File*& f) {
    uint16_t n;
    if (!r.U16(n)) return false;
    f = nullptr;
    if (n == kNone) return true;
    // Each index is checked against the child count, so a damaged path fails instead of leaving
    // the tree.
    if (!mf || n > kMaxDepth) return false;
    File* at = mf;
    for (uint16_t i = 0; i < n; ++i) {
        uint16_t index;
        if (!r.U16(index) || index >= at->children.size()) return false;
        at = at->children[index].get();
    }
    f = at;
    return true;
}

void SaveRsa(emu::StateWriter& w, const RsaSlot& s) {
    w.U32(s.bits);
    // The six components go out in a fixed order with no count; LoadRsa reads the same list.
    for (const Bytes* b : {&s.key.n, &s.key.p, &s.key.q, &s.key.dp, &s.key.dq, &s.key.qinv}) w.Blob(*b);
}

bool LoadRsa(emu::StateReader& r, RsaSlot& s) {
    if (!r.U32(s.bits)) return false;
    for (Bytes* b : {&s.key.n, &s.key.p, &s.key.q, &s.key.dp, &s.key.dq, &s.key.qinv})
        if (!r.Blob(*b)) return false;
    return true;
}

void SaveKeys(emu::StateWriter& w, const Mass1KeyState& k) {
    SaveRsa(w, k.rsa1024);
    SaveRsa(w, k.rsa2048);
    w.Blob(k.sm2.x);
    w.Blob(k.sm2.y);
    w.Blob(k.sm2.d);
    w.U8(k.pending.ins);
    w.U16(k.pending.fid);
    w.Blob(k.pending.input);
    w.Blob(k.pending.answer);
    w.Bool(k.pending.haveInput);
    w.Bool(k.pending.haveAnswer);
    w.Blob(k.sessionKey);
    // Every exchange slot is written, slot 0 included; its size comes from the type, so no count
    // precedes it.
    for (const Bytes& e : k.exchange) w.Blob(e);
    w.U32(static_cast<uint32_t>(k.agreedKeyLength));
}

bool LoadKeys(emu::StateReader& r, Mass1KeyState& k) {
    uint32_t agreed = 0;
    if (!LoadRsa(r, k.rsa1024) || !LoadRsa(r, k.rsa2048) || !r.Blob(k.sm2.x) || !r.Blob(k.sm2.y) || !r.Blob(k.sm2.d) ||
        !r.U8(k.pending.ins) || !r.U16(k.pending.fid) || !r.Blob(k.pending.input) || !r.Blob(k.pending.answer) ||
        !r.Bool(k.pending.haveInput) || !r.Bool(k.pending.haveAnswer) || !r.Blob(k.sessionKey))
        return false;
    for (Bytes& e : k.exchange)
        if (!r.Blob(e)) return false;
    if (!r.U32(agreed)) return false;
    k.agreedKeyLength = agreed;
    return true;
}

}  // namespace

Bytes Mass1CardState::Save(const Mass1Card& card, const Mass1KeyState* keys) {
    emu::StateWriter w;
    for (uint8_t b : kMagic) w.U8(b);
    w.U8(kVersion);
    // Paths are written after the tree because Load resolves them against the tree it has just
    // read.
    w.Bool(card.m_mf != nullptr);
    if (card.m_mf) SaveFile(w, *card.m_mf);
    SavePath(w, card.m_mf.get(), card.m_cur);
    SavePath(w, card.m_mf.get(), card.currentEf);
    w.U8(card.securityState);
    w.U8(card.mfSecurityState);
    w.Bool(card.bootMode);
    // challengeForCommand is not saved; Load clears it, so commands that need it answer 6984 until
    // it is set again.
    w.Blob(card.challenge);
    w.Blob(card.m_pendingResponse);
    w.U32(static_cast<uint32_t>(card.rsaTemp.size()));
    for (const auto& c : card.rsaTemp) {
        w.U8(c.first);
        w.Blob(c.second);
    }
    w.Bool(keys != nullptr);
    if (keys) SaveKeys(w, *keys);
    return w.bytes();
}

bool Mass1CardState::Load(const Bytes& saved, Mass1Card& card, Mass1KeyState* keys) {
    emu::StateReader r(saved);
    for (uint8_t b : kMagic) {
        uint8_t got;
        if (!r.U8(got) || got != b) return false;
    }
    uint8_t version = 0;
    bool hasMf = false;
    if (!r.U8(version) || version != kVersion || !r.Bool(hasMf)) return false;
    // Held locally so that a failure anywhere below frees the new tree and the card keeps its own.
    std::unique_ptr<File> mf;
    if (hasMf) {
        mf = std::make_unique<File>();
        if (!LoadFile(r, *mf, 0)) return false;
    }
    File* cur = nullptr;
    File* ef = nullptr;
    uint8_t security = 0, mfSecurity = 0;
    bool boot = false;
    Bytes challenge, pending;
    std::map<uint8_t, Bytes> rsaTemp;
    uint32_t components = 0;
    if (!LoadPath(r, mf.get(), cur) || !LoadPath(r, mf.get(), ef) || !r.U8(security) || !r.U8(mfSecurity) ||
        !r.Bool(boot) || !r.Blob(challenge) || !r.Blob(pending) || !r.U32(components))
        return false;
    // The current file is one of the current directory, or one of the master file read by its
    // short identifier from any directory.
    if ((cur && !cur->IsDir()) || (ef && ef->parent != cur && ef->parent != mf.get())) return false;
    for (uint32_t i = 0; i < components; ++i) {
        uint8_t p1;
        Bytes value;
        if (!r.U8(p1) || !r.Blob(value)) return false;
        // A repeated P1 keeps the last value read.
        rsaTemp[p1] = std::move(value);
    }
    bool hasKeys = false;
    if (!r.Bool(hasKeys)) return false;
    // Read even when the caller passes no key state, so the stream must still parse to its end.
    Mass1KeyState keyState;
    if (hasKeys && !LoadKeys(r, keyState)) return false;
    // Trailing bytes mean a damaged or mismatched stream.
    if (!r.AtEnd()) return false;

    // All checks have passed; only from here is the card changed.
    card.m_mf = std::move(mf);
    card.m_cur = cur;
    card.currentEf = ef;
    card.securityState = security;
    card.mfSecurityState = mfSecurity;
    card.bootMode = boot;
    card.challenge = std::move(challenge);
    card.challengeForCommand.clear();
    card.m_pendingResponse = std::move(pending);
    card.rsaTemp = std::move(rsaTemp);
    if (keys) *keys = std::move(keyState);
    return true;
}

}  // namespace mass1emu
