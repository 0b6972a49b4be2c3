/*
 * Keeps the emulated machine's node table and each card's state in files of a state directory
 * shared by every process, and turns card lists into table entries. UpdateTable holds nodes.lock
 * across its read, change and write of the table, so concurrent processes take turns. LockedCard
 * takes a node's lock, then loads the card; its destructor saves any changed state before letting
 * the lock go, so the next holder reads the new state. Every file is written through
 * WriteFileAtomically, so readers see either the old or the new whole file.
 */
#include "emu/preload/EmuStateDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <sstream>

#include "emu/StateCodec.h"

namespace emu {

namespace {

const char kTable[] = "nodes";
const char kTableLock[] = "nodes.lock";

// Lets a lock of the state directory go and closes its descriptor. The lock belongs to the open
// file, which a child forked meanwhile shares through its copy of the descriptor: it is let go
// explicitly, not by the close, which would leave it to that copy.
void Unlock(int fd) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

// Holds an exclusive lock on a lock file of the state directory.
class FileLock {
public:
    // Creates the lock file if it is missing. On any failure m_fd stays -1, so held() is false and
    // the destructor does nothing.
    explicit FileLock(const std::string& path) {
        m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (m_fd < 0) return;
        (void)::fchmod(m_fd, 0666);  // every account of the machine reaches its keys (see WriteFileAtomically)
        // Blocks until the lock is exclusive. A wait cut short by a signal is retried; any other
        // error closes the file and gives up.
        while (::flock(m_fd, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            ::close(m_fd);
            m_fd = -1;
            return;
        }
    }
    ~FileLock() {
        if (m_fd >= 0) Unlock(m_fd);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return m_fd >= 0; }
    // Hands the locked descriptor to the caller, who must later pass it to Unlock; the destructor
    // then leaves it alone.
    int Release() {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd = -1;
};

// Only spaces, tabs and newlines are trimmed, and an all-blank string gives "". For example, "
// mass1:sg3\n" becomes "mass1:sg3".
std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\n");
    return s.substr(b, e - b + 1);
}

// Lines of unknown kind are ignored. A node line with a missing field or a bad name is dropped,
// and a repeated "plugs" or "events" line overwrites the earlier value.
NodeTable ParseTable(const std::string& text) {
    NodeTable t;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "plugs") {
            words >> t.plugs;
        } else if (kind == "events") {
            words >> t.events;
        } else if (kind == "node") {
            PluggedNode n;
            if (words >> n.node >> n.family >> n.plugId && ValidNodeName(n.node)) t.nodes.push_back(n);
        }
    }
    return t;
}

// Writes the form ParseTable reads, e.g. "plugs 3\nevents 7\nnode sg2 mass1 3\n".
std::string FormatTable(const NodeTable& t) {
    std::ostringstream out;
    out << "plugs " << t.plugs << "\nevents " << t.events << "\n";
    for (const PluggedNode& n : t.nodes) out << "node " << n.node << ' ' << n.family << ' ' << n.plugId << "\n";
    return out.str();
}

}  // namespace

// Returns the first match. The pointer is valid only until `nodes` changes.
const PluggedNode* NodeTable::Find(const std::string& node) const {
    for (const PluggedNode& n : nodes)
        if (n.node == node) return &n;
    return nullptr;
}

// For example, "sg3_x" passes, while "sg-3" and a 32-character name fail.
bool ValidNodeName(const std::string& node) {
    if (node.empty() || node.size() > 31) return false;
    for (char c : node)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Trace "mass1+ready:/dev/sg3": family "mass1+ready" has the mark, so ready is true and family
// becomes "mass1"; node "/dev/sg3" becomes "sg3". A family of exactly "+ready" is not marked.
// `out` is filled even when false is returned.
bool ParseCardRequest(const std::string& text, CardRequest& out, std::string& error) {
    std::string t = Trim(text);
    size_t colon = t.find(':');
    out.family = t.substr(0, colon);
    out.node = colon == std::string::npos ? std::string() : t.substr(colon + 1);
    const std::string readyMark = "+ready";
    out.ready = out.family.size() > readyMark.size() &&
                out.family.compare(out.family.size() - readyMark.size(), readyMark.size(), readyMark) == 0;
    if (out.ready) out.family.resize(out.family.size() - readyMark.size());
    // compare on a node shorter than five characters is simply nonzero, so short names pass
    // through unchanged.
    if (out.node.compare(0, 5, "/dev/") == 0) out.node = out.node.substr(5);
    if (!FindCardFamily(out.family)) {
        std::string known;
        for (const std::string& n : CardFamilyNames()) known += (known.empty() ? "" : ", ") + n;
        error = "unknown card family '" + out.family + "' (known: " + known + ")";
        return false;
    }
    // The name is checked only when a colon is present, so "mass1:" is refused, while "mass1" gets
    // the next free sgN.
    if (colon != std::string::npos && !ValidNodeName(out.node)) {
        error = "bad node name '" + t.substr(colon + 1) + "' (letters, digits and '_', as sg3)";
        return false;
    }
    return true;
}

std::vector<CardRequest> ParseCardList(const std::string& text, std::vector<std::string>& errors, bool readyAllowed) {
    std::vector<CardRequest> out;
    std::istringstream in(text);
    std::string item;
    // Empty items are skipped: "mass1,,mass1:sg5" yields two requests.
    while (std::getline(in, item, ',')) {
        if (Trim(item).empty()) continue;
        CardRequest r;
        std::string error;
        if (!ParseCardRequest(item, r, error))
            errors.push_back("TOKEN_EMU: " + error);
        else if (r.ready && !readyAllowed)
            errors.push_back("TOKEN_EMU: " + Trim(item) +
                             ": a ready key is prepared by token-emu (token-emu run --cards, token-emu plug)");
        else
            out.push_back(r);
    }
    return out;
}

std::vector<PluggedNode> PlugRequests(NodeTable& table, const std::vector<CardRequest>& requests,
                                      std::vector<std::string>& errors, std::vector<size_t>* requestOf) {
    std::set<std::string> used;
    for (const PluggedNode& n : table.nodes) used.insert(n.node);
    // Named nodes first, so that a node left out never takes a name asked for further on.
    std::vector<std::string> names(requests.size());
    std::vector<bool> refused(requests.size(), false);
    for (size_t i = 0; i < requests.size(); ++i) {
        if (requests[i].node.empty()) continue;
        // A name already in the table, or asked for by an earlier request in this list, is
        // refused.
        if (!used.insert(requests[i].node).second) {
            errors.push_back("node " + requests[i].node + " is already plugged");
            refused[i] = true;
            continue;
        }
        names[i] = requests[i].node;
    }
    // Trace: the table holds sg2 and the requests are [mass1, mass1:sg3]. The first pass reserves
    // sg3, and the second skips sg2 and sg3 to give sg4.
    unsigned next = 2;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (!requests[i].node.empty()) continue;
        while (used.count("sg" + std::to_string(next))) ++next;
        names[i] = "sg" + std::to_string(next);
        used.insert(names[i]);
    }
    std::vector<PluggedNode> added;
    for (size_t i = 0; i < requests.size(); ++i) {
        if (refused[i]) continue;
        PluggedNode n;
        n.node = names[i];
        n.family = requests[i].family;
        // Pre-increment: the first plug of a fresh table gets id 1, and every later plug gets a
        // larger id.
        n.plugId = ++table.plugs;
        table.nodes.push_back(n);
        added.push_back(n);
        if (requestOf) requestOf->push_back(i);
    }
    return added;
}

bool EmuStateDir::HasTable() const {
    struct stat st;
    // Any successful stat counts, whatever kind of file the name points to.
    return ::stat((m_dir + "/" + kTable).c_str(), &st) == 0;
}

NodeTable EmuStateDir::ReadTable() const {
    std::vector<uint8_t> bytes;
    if (!ReadFile(kTable, bytes)) return NodeTable();
    return ParseTable(std::string(bytes.begin(), bytes.end()));
}

bool EmuStateDir::UpdateTable(const std::vector<CardRequest>& initial, const std::function<bool(NodeTable&)>& change,
                              std::vector<std::string>& errors) {
    FileLock lock(m_dir + "/" + kTableLock);
    if (!lock.held()) {
        errors.push_back("cannot lock " + m_dir + "/" + kTableLock);
        return false;
    }
    // Decided before reading, because ReadTable gives an empty table both for a missing file and
    // for an unreadable one.
    bool made = !HasTable();
    NodeTable table = ReadTable();
    // Refusals while plugging the initial cards go into `errors` but do not stop the table from
    // being made.
    if (made) PlugRequests(table, initial, errors);
    bool changed = change ? change(table) : false;
    // An existing table that change left alone is not rewritten; the lock is let go as `lock` goes
    // out of scope.
    if (!changed && !made) return true;
    std::string text = FormatTable(table);
    if (!WriteFileAtomically(kTable, std::vector<uint8_t>(text.begin(), text.end()))) {
        errors.push_back("cannot write " + m_dir + "/" + kTable);
        return false;
    }
    return true;
}

std::string EmuStateDir::Key() const {
    struct stat st;
    // Falls back to the path when stat fails. Otherwise the key is "dev:ino" in hex, the same for
    // every path naming this directory.
    if (::stat(m_dir.c_str(), &st) != 0) return m_dir;
    char key[64];
    std::snprintf(key, sizeof(key), "%llx:%llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return key;
}

bool EmuStateDir::ReadFile(const std::string& name, std::vector<uint8_t>& bytes) const {
    bytes.clear();
    int fd = ::open((m_dir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file returns false with `bytes` empty. After a read error, `bytes` keeps what was
    // read before it.
    if (fd < 0) return false;
    uint8_t buffer[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    ::close(fd);
    return ok;
}

bool EmuStateDir::WriteFileAtomically(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::string final = m_dir + "/" + name;
    // The process and thread ids make the temporary name distinct for each concurrent writer, so
    // no two writers share one.
    std::string temp = final + ".new." + std::to_string(::getpid()) + "." + std::to_string(::syscall(SYS_gettid));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    // Programs of every account on the emulated machine reach its keys, as programs of every
    // account that may open a key's node do: the run's work directory (0700) keeps other accounts
    // out until a test opens it to them.
    (void)::fchmod(fd, 0666);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes also stops the loop, and the size check below then fails.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool ok = ::close(fd) == 0 && done == bytes.size();
    if (ok) ok = ::rename(temp.c_str(), final.c_str()) == 0;
    // On any failure the temporary file is removed and the old file stays as it was.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// ---------------------------------------------------------------- one command on a card

EmuStateDir::LockedCard::LockedCard(const EmuStateDir& dir, const std::string& node, const EmuCardFamily& family)
    : m_dir(dir), m_node(node), m_family(family.name) {
    // If the lock cannot be taken, m_lockFd stays -1 and m_card stays null: locked() is false and
    // the destructor saves nothing.
    FileLock lock(dir.path() + "/" + node + ".lock");
    if (!lock.held()) return;
    m_lockFd = lock.Release();
    // The factory card is made first, so a missing or mismatched file leaves the card in its
    // factory state.
    m_card = family.factoryCard();
    std::vector<uint8_t> file;
    if (!dir.ReadFile(node + ".card", file)) return;
    StateReader r(file);
    std::string savedFamily;
    std::vector<uint8_t> saved;
    // The file must be exactly the family's name followed by one blob, with nothing after it, and
    // the family must match the node's.
    if (!r.Text(savedFamily) || !r.Blob(saved) || !r.AtEnd() || savedFamily != m_family) return;
    if (m_card->Load(saved)) {
        // Kept so that the destructor skips the write when a command left the state unchanged.
        m_loaded = std::move(saved);
        return;
    }
    std::fprintf(stderr, "token-emu: the state in %s/%s.card cannot be read; the card starts afresh\n",
                 dir.path().c_str(), node.c_str());
    // Load may have changed the card before failing, so a new factory card replaces it.
    m_card = family.factoryCard();
}

EmuStateDir::LockedCard::~LockedCard() {
    if (m_lockFd < 0) return;
    // The state is saved before Unlock, so the next holder of the node's lock sees it. A failed
    // write is not reported.
    std::vector<uint8_t> state = m_card->Save();
    if (state != m_loaded) {
        StateWriter w;
        w.Text(m_family);
        w.Blob(state);
        m_dir.WriteFileAtomically(m_node + ".card", w.bytes());
    }
    Unlock(m_lockFd);
}

void RemoveStateTree(const std::string& dir) {
    // Recurses into subdirectories. lstat makes a symbolic link to a directory get unlinked rather
    // than followed, and any failure is ignored.
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string path = dir + "/" + name;
            struct stat st;
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveStateTree(path);
            else
                ::unlink(path.c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

}  // namespace emu
