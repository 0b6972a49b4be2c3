// token-emu: plugs and unplugs emulated keys of a state directory (TOKEN_EMU_DIR) while programs
// run against it under the preload library, and runs a program against a fresh directory.
//
//   token-emu plug FAMILY[+ready][:NODE]...
//                                   plug keys in, one after the other at once (+ready: prepared
//                                   for use, ReadyCard.h); prints each node ("/dev/sg2")
//   token-emu unplug NODE...        pull them out, one after the other at once
//   token-emu list                  the plugged nodes, one "node family" line each
//   token-emu run [options] -- PROGRAM [ARGS...]
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "emu/EmuUevent.h"
#include "emu/preload/EmuStateDir.h"
#include "emu/preload/EmuUeventBus.h"
#include "emu/preload/ReadyCard.h"

namespace {

// The library that plugs keys into the programs: the one next to this command.
std::string SiblingPreloadLibrary() {
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return "libtoken-emu.so";
    std::string path(self, static_cast<size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "libtoken-emu.so";
}

// The entries of a preload list (separated by ':') with each relative path made absolute from the
// current directory; a bare file name is left for the loader to search, as it would.
std::string AbsolutePaths(const std::string& list) {
    char cwd[4096];
    const std::string here = ::getcwd(cwd, sizeof(cwd)) ? cwd : "";
    std::string out, item;
    for (size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] != ':') {
            item += list[i];
            continue;
        }
        if (item.empty()) continue;
        if (item[0] != '/' && item.find('/') != std::string::npos && !here.empty()) item = here + "/" + item;
        out += (out.empty() ? "" : ":") + item;
        item.clear();
    }
    return out;
}

// The loader reads LD_PRELOAD as names separated by ':' or blanks, so a path with a blank in it
// (a checkout in such a folder) cannot stand there: such a library is named by its file name, and
// its folder goes first into LD_LIBRARY_PATH, where the loader looks for it (that variable takes
// blanks). Returns the LD_PRELOAD value for the list; sets LD_LIBRARY_PATH of this process, which
// the programs it starts inherit.
std::string LoaderPreload(const std::string& list) {
    std::string out, item, folders;
    for (size_t i = 0; i <= list.size(); ++i) {
        if (i < list.size() && list[i] != ':') {
            item += list[i];
            continue;
        }
        if (item.find(' ') != std::string::npos && item.find('/') != std::string::npos) {
            const size_t slash = item.rfind('/');
            folders += (folders.empty() ? "" : ":") + item.substr(0, slash);
            item = item.substr(slash + 1);
        }
        if (!item.empty()) out += (out.empty() ? "" : ":") + item;
        item.clear();
    }
    if (!folders.empty()) {
        const char* old = std::getenv("LD_LIBRARY_PATH");
        const std::string value = folders + (old && *old ? ":" + std::string(old) : std::string());
        ::setenv("LD_LIBRARY_PATH", value.c_str(), 1);
    }
    return out;
}

// The usage, on standard output when asked for (exit status 0), else on standard error (2).
int Usage(bool asked = false) {
    FILE* out = asked ? stdout : stderr;
    std::string families;
    for (const std::string& name : emu::CardFamilyNames()) families += (families.empty() ? "" : ", ") + name;
    std::fprintf(out,
                 "usage: token-emu plug FAMILY[+ready][:NODE]...\n"
                 "       token-emu unplug NODE...\n"
                 "       token-emu list\n"
                 "       token-emu run [--cards LIST] [--preload LIBS] [--log-level N] [--settings FILE]\n"
                 "                     [--pcie FILE] [--keep] -- PROGRAM [ARGS...]\n"
                 "                 (also --name=VALUE)\n"
                 "       token-emu --help\n"
                 "FAMILY: %s. LIST: FAMILY[+ready][:NODE] entries separated by commas. A Mass0 USB or\n"
                 "Mass1 key is reached by a node name that carries its family keyword (mass0:sg3_zqw_shuikong,\n"
                 "mass1:sg3_zqw_sk_ukey); a PCIe card by a node sdX (mass0pcie:sdc).\n"
                 "TOKEN_EMU_DIR names the state directory (plug, unplug, list); TOKEN_EMU lists the cards\n"
                 "a directory without a node table starts with. FAMILY+ready plugs a key ready for use:\n"
                 "initialised, with the application \"Default\" (user PIN %s, administrator PIN %s).\n"
                 "\n"
                 "run makes a run folder $TMPDIR/token-emu-run.XXXXXX (/tmp without TMPDIR) holding state/\n"
                 "(the keys), log/ (the library's log), tmp/ (the program's TMPDIR), vrtglog.ini and settings;\n"
                 "runs PROGRAM with the keys plugged in; removes the folder when PROGRAM succeeds, else keeps\n"
                 "it and names it on standard error.\n"
                 "  --cards LIST      the keys plugged in at start (none when left out)\n"
                 "  --preload LIBS    the libraries to preload, separated by ':' (a relative path is taken\n"
                 "                    from where token-emu runs); default: %s\n"
                 "  --log-level N     the library's log: 0 one file in tmp/, 1 files in log/ (default),\n"
                 "                    2 standard error only, 3 files in log/ and standard error\n"
                 "  --settings FILE   read instead of /etc/vortan/settings (default: an empty file)\n"
                 "  --pcie FILE       read instead of /etc/vortan/pcie, the PCIe card's node (default: none,\n"
                 "                    the library looks for the card)\n"
                 "  --keep            keep the run folder even when PROGRAM succeeds\n",
                 families.c_str(), emu::ready::kUserPin, emu::ready::kAdminPin, SiblingPreloadLibrary().c_str());
    return asked ? 0 : 2;
}

bool Fail(const std::string& message) {
    std::fprintf(stderr, "token-emu: %s\n", message.c_str());
    return false;
}

// Reports a failure of the command; its exit status.
int Error(const std::string& message) {
    Fail(message);
    return 1;
}

// Names what is wrong with the command line, then shows the usage.
int UsageError(const std::string& message) {
    Fail(message);
    return Usage();
}

bool StateDirectory(std::string& dir) {
    const char* d = std::getenv("TOKEN_EMU_DIR");
    if (!d || !*d) return Fail("TOKEN_EMU_DIR is not set");
    if (::mkdir(d, 0700) != 0 && errno != EEXIST)
        return Fail(std::string("cannot make ") + d + ": " + std::strerror(errno));
    dir = d;
    return true;
}

std::vector<emu::CardRequest> InitialCards(std::vector<std::string>& errors) {
    const char* cards = std::getenv("TOKEN_EMU");
    return emu::ParseCardList(cards ? cards : "", errors);
}

bool Report(const std::vector<std::string>& errors) {
    for (const std::string& e : errors) Fail(e);
    return errors.empty();
}

// Where the kernel would put the key: a USB SCSI host and a disk name of its own for each node.
int HostOf(const std::string& node) {
    size_t digits = node.find_last_not_of("0123456789") + 1;
    return 4 + (digits < node.size() ? std::atoi(node.c_str() + digits) : 0);
}
std::string DiskOf(const std::string& node) { return std::string("sd") + static_cast<char>('a' + HostOf(node) % 26); }

void Broadcast(const emu::EmuStateDir& dir, const std::vector<std::string>& lines, uint64_t firstSeqnum) {
    uint64_t seq = firstSeqnum;
    for (const std::string& line : lines) emu::BroadcastUevent(dir, emu::UeventMessage(line, seq++));
}

// The node a ready key is prepared on: the one asked for, or the first a numbered node would get.
std::string PreparedNode(const emu::CardRequest& r) { return r.node.empty() ? "sg2" : r.node; }

// Gives the card of a node just plugged the state a preparation left, as it is when plugged in.
void LoadReadyState(const emu::EmuStateDir& dir, const emu::PluggedNode& node, const std::vector<uint8_t>& state) {
    emu::EmuStateDir::LockedCard card(dir, node.node, *emu::FindCardFamily(node.family));
    if (card.locked() && card.card()->Load(state)) card.card()->PowerOn();
}

int Plug(const std::string& request) {
    std::string path;
    if (!StateDirectory(path)) return 1;
    emu::CardRequest wanted;
    std::string error;
    if (!emu::ParseCardRequest(request, wanted, error)) return Error(error);
    std::vector<uint8_t> readyState;
    if (wanted.ready) {
        emu::ReadyEnvironment env;
        const char* preload = std::getenv("LD_PRELOAD");  // a sanitizer runtime must stay first
        env.preload =
            (preload && *preload ? std::string(preload) + ":" : std::string()) + LoaderPreload(SiblingPreloadLibrary());
        const char* settings = std::getenv("TOKEN_EMU_SETTINGS");
        env.settings = settings ? settings : "";
        if (!emu::PrepareReadyCard(wanted.family, PreparedNode(wanted), env, readyState, error)) return Error(error);
    }
    emu::EmuStateDir dir(path);
    std::vector<std::string> errors;
    std::vector<emu::PluggedNode> added;
    uint64_t seqnum = 0;
    dir.UpdateTable(
        InitialCards(errors),
        [&](emu::NodeTable& table) {
            std::vector<std::string> refused;
            added = emu::PlugRequests(table, {wanted}, refused);
            errors.insert(errors.end(), refused.begin(), refused.end());
            if (added.empty()) return false;
            // A key keeps its files and PINs while it is out, and loses what it held only while
            // powered. Done before the node is listed, so that no program meets it half-way.
            if (wanted.ready) {
                LoadReadyState(dir, added[0], readyState);
            } else {
                emu::EmuStateDir::LockedCard card(dir, added[0].node, *emu::FindCardFamily(added[0].family));
                if (card.locked()) card.card()->PowerOn();
            }
            seqnum = table.events + 1;
            table.events += 2;
            return true;
        },
        errors);
    if (added.empty()) {
        Report(errors);
        return 1;
    }
    Report(errors);
    const std::string& node = added[0].node;
    Broadcast(dir, emu::UsbInsertion(node, DiskOf(node), HostOf(node)), seqnum);
    std::printf("/dev/%s\n", node.c_str());
    return 0;
}

int Unplug(std::string node) {
    std::string path;
    if (!StateDirectory(path)) return 1;
    if (node.compare(0, 5, "/dev/") == 0) node = node.substr(5);
    if (!emu::ValidNodeName(node)) return Error("bad node name '" + node + "'");
    emu::EmuStateDir dir(path);
    std::vector<std::string> errors;
    bool removed = false;
    uint64_t seqnum = 0;
    dir.UpdateTable(
        InitialCards(errors),
        [&](emu::NodeTable& table) {
            for (auto it = table.nodes.begin(); it != table.nodes.end(); ++it) {
                if (it->node != node) continue;
                table.nodes.erase(it);
                removed = true;
                seqnum = table.events + 1;
                table.events += 2;
                return true;
            }
            return false;
        },
        errors);
    if (!removed) errors.push_back("node " + node + " is not plugged");
    if (!Report(errors)) return 1;
    Broadcast(dir, {"remove@" + emu::UsbDiskPath(DiskOf(node), HostOf(node)), emu::UsbRemoval(node, HostOf(node))},
              seqnum);
    return 0;
}

int List() {
    std::string path;
    if (!StateDirectory(path)) return 1;
    emu::EmuStateDir dir(path);
    std::vector<std::string> errors;
    // A directory without a table shows the cards its programs would start with.
    if (!dir.HasTable()) dir.UpdateTable(InitialCards(errors), nullptr, errors);
    if (!Report(errors)) return 1;
    for (const emu::PluggedNode& n : dir.ReadTable().nodes) std::printf("%s %s\n", n.node.c_str(), n.family.c_str());
    return 0;
}

bool WriteText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// Runs a program against a fresh state directory, with the library's log, settings and PCIe
// configuration files redirected into the same work directory. The work directory is removed when
// the program succeeds and kept (its path printed) when it fails.
int Run(int argc, char** argv) {
    std::string cards, preload, settings, pcie;
    int level = 1;
    bool keep = false;
    bool haveCards = false;
    int i = 0;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        // "--name value" or "--name=value"
        std::string inlineValue;
        bool hasInline = false;
        size_t eq = a.find('=');
        if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            inlineValue = a.substr(eq + 1);
            a = a.substr(0, eq);
            hasInline = true;
        }
        auto value = [&](std::string& out) {
            if (hasInline) {
                out = inlineValue;
                return true;
            }
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        const auto needs = [&](std::string& out) { return value(out) || (UsageError(a + " needs a value"), false); };
        std::string number;
        if (a == "--") {
            ++i;
            break;
        } else if (a == "--help" && !hasInline) {
            return Usage(true);
        } else if (a == "--cards") {
            if (!needs(cards)) return 2;
            haveCards = true;
        } else if (a == "--preload") {
            if (!needs(preload)) return 2;
        } else if (a == "--settings") {
            if (!needs(settings)) return 2;
        } else if (a == "--pcie") {
            if (!needs(pcie)) return 2;
        } else if (a == "--log-level") {
            if (!needs(number)) return 2;
            if (number.size() != 1 || number[0] < '0' || number[0] > '3')
                return UsageError("--log-level takes 0, 1, 2 or 3, not '" + number + "'");
            level = number[0] - '0';
        } else if (a == "--keep" && !hasInline) {
            keep = true;
        } else if (a.compare(0, 1, "-") == 0) {
            return UsageError("unknown option '" + std::string(argv[i]) + "'");
        } else {
            return UsageError("no -- before the program '" + a + "'");
        }
    }
    if (i >= argc) return UsageError("no program to run after --");
    // The libraries are found wherever the program, and the programs it starts, change directory
    // to; without --preload, the one next to this command.
    if (preload.empty()) {
        preload = SiblingPreloadLibrary();
        if (::access(preload.c_str(), R_OK) != 0)
            return Error("no preload library " + preload + " (build token_emu_preload, or give --preload)");
    }
    preload = LoaderPreload(AbsolutePaths(preload));
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/token-emu-run.XXXXXX";
    std::vector<char> work(pattern.begin(), pattern.end());
    work.push_back('\0');
    if (!::mkdtemp(work.data())) return Error(std::string("cannot make a work directory: ") + std::strerror(errno));
    const std::string dir = work.data();
    const std::string logDir = dir + "/log", logConf = dir + "/vrtglog.ini", tmpDir = dir + "/tmp";
    if (::mkdir((dir + "/state").c_str(), 0700) != 0 || ::mkdir(logDir.c_str(), 0700) != 0 ||
        ::mkdir(tmpDir.c_str(), 0700) != 0 ||
        !WriteText(logConf, "level=" + std::to_string(level) + "\ndir=" + logDir + "\n"))
        return Error("cannot prepare " + dir);
    if (settings.empty()) {
        settings = dir + "/settings";
        if (!WriteText(settings, "")) return Error("cannot prepare " + dir);
    }
    if (pcie.empty()) pcie = dir + "/pcie";  // no such file: the library looks for the card itself

    // Ready keys are prepared first, each on its own, with the settings the program gets. The
    // table is then made here, with them in the state their preparation left: the programs find
    // it made, and TOKEN_EMU only shows what was plugged. (Without ready keys the first program
    // makes the table, and reports the entries it cannot read.)
    std::vector<std::string> errors;
    const std::vector<emu::CardRequest> requests = emu::ParseCardList(cards, errors, true);
    std::vector<std::vector<uint8_t>> readyStates(requests.size());
    std::string plainCards;
    bool anyReady = false;
    for (size_t r = 0; r < requests.size(); ++r) {
        plainCards += (r ? "," : "") + requests[r].family + (requests[r].node.empty() ? "" : ":" + requests[r].node);
        if (!requests[r].ready) continue;
        anyReady = true;
        emu::ReadyEnvironment env{preload, settings};
        std::string error;
        if (!emu::PrepareReadyCard(requests[r].family, PreparedNode(requests[r]), env, readyStates[r], error)) {
            emu::RemoveStateTree(dir);
            return Error(error);
        }
    }
    if (anyReady) {
        emu::EmuStateDir machine(dir + "/state");
        machine.UpdateTable(
            {},
            [&](emu::NodeTable& table) {
                std::vector<size_t> requestOf;
                std::vector<emu::PluggedNode> added = emu::PlugRequests(table, requests, errors, &requestOf);
                for (size_t a = 0; a < added.size(); ++a)
                    if (requests[requestOf[a]].ready) LoadReadyState(machine, added[a], readyStates[requestOf[a]]);
                return true;
            },
            errors);
        Report(errors);
        cards = plainCards;
    }
    if (haveCards) ::setenv("TOKEN_EMU", cards.c_str(), 1);
    ::setenv("TOKEN_EMU_DIR", (dir + "/state").c_str(), 1);
    ::setenv("TOKEN_EMU_LOGCONF", logConf.c_str(), 1);
    ::setenv("TOKEN_EMU_SETTINGS", settings.c_str(), 1);
    ::setenv("TOKEN_EMU_PCIE", pcie.c_str(), 1);
    // The program's temporary files stay in the run's directory too, and with them the log of a
    // process that reads no configuration (one started without the preload library logs at
    // level 0, into $TMPDIR).
    ::setenv("TMPDIR", tmpDir.c_str(), 1);
    const char* old = std::getenv("LD_PRELOAD");
    const std::string value = preload + (old && *old ? ":" + std::string(old) : std::string());
    ::setenv("LD_PRELOAD", value.c_str(), 1);
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) return Error(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        ::execvp(argv[i], argv + i);
        std::fprintf(stderr, "token-emu: cannot run %s: %s\n", argv[i], std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (rc == 0 && !keep)
        emu::RemoveStateTree(dir);
    else
        std::fprintf(stderr, "token-emu: state and log kept in %s\n", dir.c_str());
    return rc;
}

// The command changes the machine that programs under the preload library see; it must not run
// on that machine itself (its card and table locks would meet the preload library's own). When
// started under it, it starts itself again without it.
void LeavePreloadLibrary(char** argv) {
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "libtoken-emu")) return;
    std::string kept, item;
    for (const char* p = preload;; ++p) {
        if (*p && *p != ':' && *p != ' ') {
            item += *p;
            continue;
        }
        if (!item.empty() && item.find("libtoken-emu") == std::string::npos) kept += (kept.empty() ? "" : ":") + item;
        item.clear();
        if (!*p) break;
    }
    if (kept.empty())
        ::unsetenv("LD_PRELOAD");
    else
        ::setenv("LD_PRELOAD", kept.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    std::fprintf(stderr, "token-emu: cannot start again without the preload library: %s\n", std::strerror(errno));
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    // The preparation of a ready key runs under the preload library, in a machine of its own.
    if (argc == 4 && std::strcmp(argv[1], emu::kPrepareCommand) == 0) return emu::RunReadyPreparation(argv[2], argv[3]);
    LeavePreloadLibrary(argv);
    if (argc < 2) return Usage();
    std::string command = argv[1];
    // Several keys are plugged (or pulled) back to back: their events follow each other at once.
    if ((command == "plug" || command == "unplug") && argc >= 3) {
        int rc = 0;
        for (int i = 2; i < argc; ++i) rc |= command == "plug" ? Plug(argv[i]) : Unplug(argv[i]);
        return rc;
    }
    if (command == "list" && argc == 2) return List();
    if (command == "run") return Run(argc - 2, argv + 2);
    if (command == "--help" || command == "-h" || command == "help") return Usage(true);
    if (command == "plug" || command == "unplug" || command == "list")
        return UsageError(command == "list" ? "list takes no arguments" : command + " needs at least one argument");
    return UsageError("unknown command '" + command + "'");
}
