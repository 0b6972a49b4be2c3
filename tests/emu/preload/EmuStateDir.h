#pragma once
// The emulated machine's keys, kept in a state directory (TOKEN_EMU_DIR) that every process using
// it shares:
//
//   nodes          the plugged nodes, one line "node family plug-id", and the counters
//   nodes.lock     locked while the node table changes
//   <node>.card    the card's whole state (family, then the family's own bytes)
//   <node>.lock    locked while the card serves one command
//   uevent/<port>  one file per bound uevent socket of a program under the preload library
//
// Files are replaced by renaming a complete new file over them, so a reader never sees half a
// table or half a card.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emu/preload/EmuCardFamily.h"

namespace emu {

struct PluggedNode {
    std::string node;     // "sg3"
    std::string family;   // "mass1"
    uint32_t plugId = 0;  // changes at every plug: descriptors of an earlier plug are dead
};

struct NodeTable {
    uint32_t plugs = 0;   // plugs so far (the last plug id)
    uint64_t events = 0;  // uevents sent so far (their sequence numbers)
    std::vector<PluggedNode> nodes;

    const PluggedNode* Find(const std::string& node) const;
};

struct CardRequest {
    std::string family;
    std::string node;    // empty: the next free "sgN" from sg2
    bool ready = false;  // "family+ready": prepared for use by token-emu (ReadyCard.h)
};

// A node name as /dev lists it: letters, digits and '_', at most 31 characters (a Mass0 USB key
// is found by a device name that carries its family keyword, as sg3_zqw_shuikong).
bool ValidNodeName(const std::string& node);
// "family[+ready][:node]", or "family[+ready][:/dev/node]".
bool ParseCardRequest(const std::string& text, CardRequest& out, std::string& error);
// Requests separated by commas; blanks around them are ignored. Entries that cannot be read are
// reported in errors and left out, and so are ready keys unless `readyAllowed` (only token-emu
// prepares them: TOKEN_EMU, read by the first program, plugs keys in their factory state).
std::vector<CardRequest> ParseCardList(const std::string& text, std::vector<std::string>& errors,
                                       bool readyAllowed = false);
// Adds the requests to the table in order, numbering nodes left out from sg2 on, past every
// name in use. A request naming a node in use is reported and left out. Returns the nodes added
// and, in `requestOf`, the index of the request each one answers.
std::vector<PluggedNode> PlugRequests(NodeTable& table, const std::vector<CardRequest>& requests,
                                      std::vector<std::string>& errors, std::vector<size_t>* requestOf = nullptr);

class EmuStateDir {
public:
    explicit EmuStateDir(std::string dir) : m_dir(std::move(dir)) {}
    const std::string& path() const { return m_dir; }

    // The node table; an empty table when the directory has none yet.
    NodeTable ReadTable() const;
    bool HasTable() const;
    // Runs change with the table locked; a table that does not exist yet starts with the cards
    // that `initial` asks for. Writes the table when change returns true (or when it was made).
    bool UpdateTable(const std::vector<CardRequest>& initial, const std::function<bool(NodeTable&)>& change,
                     std::vector<std::string>& errors);

    // The card of a node, locked for one command: loaded from its file (a card of the family in its
    // factory state when the file is missing or holds another family), saved when released if its
    // state changed.
    class LockedCard {
    public:
        LockedCard(const EmuStateDir& dir, const std::string& node, const EmuCardFamily& family);
        ~LockedCard();
        LockedCard(const LockedCard&) = delete;
        LockedCard& operator=(const LockedCard&) = delete;
        EmuCard* card() const { return m_card.get(); }
        bool locked() const { return m_lockFd >= 0; }

    private:
        const EmuStateDir& m_dir;
        std::string m_node;
        std::string m_family;
        int m_lockFd = -1;
        std::unique_ptr<EmuCard> m_card;
        std::vector<uint8_t> m_loaded;
    };

    std::string UeventDir() const { return m_dir + "/uevent"; }
    // Identifies the directory itself (device and inode), whatever path names it.
    std::string Key() const;

    // Writes a file completely or not at all (a new file renamed over the old one).
    bool WriteFileAtomically(const std::string& name, const std::vector<uint8_t>& bytes) const;
    bool ReadFile(const std::string& name, std::vector<uint8_t>& bytes) const;

private:
    std::string m_dir;
};

// Removes a state directory with everything in it (its files and their subdirectories).
void RemoveStateTree(const std::string& dir);

}  // namespace emu
