#include "emu/preload/ReadyCard.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emu/StateCodec.h"
#include "emu/mass1/Mass1CardCrypto.h"
#include "emu/mass2/Mass2Card.h"
#include "emu/mass2/Mass2CardCrypto.h"
#include "emu/preload/EmuStateDir.h"
#include "skf.h"
#include "token_test_paths.h"

namespace emu {

namespace {

bool WriteText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

std::string Hex(unsigned long v) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "0x%08lX", v);
    return buf;
}

// The families with a ready form, and how to name a node so that the library reaches the key.
struct ReadyFamily {
    const char* family;
    const char* howToName;
};
const ReadyFamily kFamilies[] = {
    {"mass0",
     "the library reaches a Mass0 USB key by a name that carries ZQW_SHUIKONG or USB_SHUIKONG: "
     "plug it as mass0+ready:sg3_zqw_shuikong"},
    {"mass0pcie", "the library finds the PCIe card among the /dev/sd* nodes: plug it as mass0pcie+ready:sdc"},
    {"mass1",
     "the library reaches a Mass1 key by a name that carries ZQW_SK_UKEY: "
     "plug it as mass1+ready:sg3_zqw_sk_ukey"},
    {"mass2", "the library reaches a Mass2 key by its node: plug it as mass2+ready:sg3"},
};

// The preparation's exit status when the library cannot reach the key by its node's name: the
// message says how to name it, and the preparation has nothing else worth keeping.
constexpr int kNotReached = 3;

const ReadyFamily* FindReadyFamily(const std::string& family) {
    for (const ReadyFamily& f : kFamilies)
        if (family == f.family) return &f;
    return nullptr;
}

// The devices of one key, by the names the library connects them by.
std::vector<std::string> DeviceNames(const std::string& family, const std::string& node) {
    if (family == "mass0pcie") return {"PCIe_SLOT0", "PCIe_SLOT1", "PCIe_SLOT2", "PCIe_SLOT3"};
    return {"/dev/" + node};
}

// The library's SKF functions that a key's owner readies it with.
struct Skf {
    decltype(&SKF_ConnectDev) connect = nullptr;
    decltype(&SKF_DisConnectDev) disconnect = nullptr;
    decltype(&SKF_InitDev_SN_Label) initDev = nullptr;
    decltype(&SKF_SetLabel) setLabel = nullptr;
    decltype(&SKF_GenRandom) genRandom = nullptr;
    decltype(&SKF_DevAuth) devAuth = nullptr;
    decltype(&SKF_CreateApplication) createApplication = nullptr;
    decltype(&SKF_CloseApplication) closeApplication = nullptr;

    bool Load(void* lib, std::string& missing) {
        auto find = [&](auto& fn, const char* name) {
            *reinterpret_cast<void**>(&fn) = ::dlsym(lib, name);
            if (!fn && missing.empty()) missing = name;
        };
        find(connect, "SKF_ConnectDev");
        find(disconnect, "SKF_DisConnectDev");
        find(initDev, "SKF_InitDev_SN_Label");
        find(setLabel, "SKF_SetLabel");
        find(genRandom, "SKF_GenRandom");
        find(devAuth, "SKF_DevAuth");
        find(createApplication, "SKF_CreateApplication");
        find(closeApplication, "SKF_CloseApplication");
        return missing.empty();
    }
};

// Device authentication of a factory Mass2 card: the card's random, zero-filled to a block and
// enciphered (SM4 ECB) under its factory device key, computed here and sent right after the random.
ULONG DevAuthMass2(const Skf& skf, DEVHANDLE dev) {
    mass2emu::Bytes block(16, 0), cipher;
    ULONG rc = skf.genRandom(dev, block.data(), 8);
    if (rc != SAR_OK) return rc;
    if (!mass2emu::Sm4Ecb(mass2emu::Mass2Card().devAuthKey, block, true, cipher) || cipher.size() != 16)
        return SAR_FAIL;
    return skf.devAuth(dev, cipher.data(), static_cast<ULONG>(cipher.size()));
}

// Device authentication of a Mass1 key just initialised: the key's 8-byte random enciphered
// (two-key triple DES, ECB) under the device-authentication key that the library's initialisation
// writes by default, computed here and sent right after the random.
ULONG DevAuthMass1(const Skf& skf, DEVHANDLE dev) {
    const mass1emu::Bytes key = {0x7A, 0x3C, 0x09, 0xE5, 0xB1, 0xD8, 0x4F, 0x26,
                                 0xC0, 0xE5, 0xA9, 0x7B, 0x3D, 0x18, 0x42, 0xF6};
    mass1emu::Bytes random(8), cipher;
    ULONG rc = skf.genRandom(dev, random.data(), 8);
    if (rc != SAR_OK) return rc;
    if (!mass1emu::Des3Ecb(key, random, true, cipher) || cipher.size() != 8) return SAR_FAIL;
    return skf.devAuth(dev, cipher.data(), static_cast<ULONG>(cipher.size()));
}

// Readies one device; an empty text, or the step that failed and its code.
std::string Ready(const Skf& skf, const std::string& family, DEVHANDLE dev) {
    ULONG rc = SAR_OK;
    if (family == "mass2") {
        if ((rc = skf.setLabel(dev, ready::kLabel)) != SAR_OK) return "SKF_SetLabel " + Hex(rc);
        if ((rc = DevAuthMass2(skf, dev)) != SAR_OK) return "device authentication " + Hex(rc);
    } else if ((rc = skf.initDev(dev, ready::kSerial, ready::kLabel)) != SAR_OK) {
        return "SKF_InitDev_SN_Label " + Hex(rc);
    } else if (family == "mass1" && (rc = DevAuthMass1(skf, dev)) != SAR_OK) {
        return "device authentication " + Hex(rc);
    }
    HAPPLICATION app = nullptr;
    // 0xFF: anyone may create files in the application.
    rc = skf.createApplication(dev, ready::kApplication, ready::kAdminPin, ready::kAdminPinTries, ready::kUserPin,
                               ready::kUserPinTries, 0xFF, &app);
    if (rc != SAR_OK) return "SKF_CreateApplication " + Hex(rc);
    skf.closeApplication(app);
    return std::string();
}

}  // namespace

int RunReadyPreparation(const std::string& family, const std::string& node) {
    const ReadyFamily* readyFamily = FindReadyFamily(family);
    if (!readyFamily) {
        std::fprintf(stderr, "token-emu: no ready form of the card family '%s'\n", family.c_str());
        return 1;
    }
    const char* path = std::getenv("TOKEN_LIB");
    if (!path || !*path) path = TOKEN_LIB_PATH;
    void* lib = ::dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "token-emu: cannot load %s (TOKEN_LIB names another): %s\n", path, ::dlerror());
        return 1;
    }
    Skf skf;
    std::string missing;
    if (!skf.Load(lib, missing)) {
        std::fprintf(stderr, "token-emu: %s does not export %s\n", path, missing.c_str());
        return 1;
    }
    for (const std::string& name : DeviceNames(family, node)) {
        DEVHANDLE dev = nullptr;
        ULONG rc = skf.connect(name.c_str(), &dev);
        if (rc != SAR_OK) {
            std::fprintf(stderr, "token-emu: cannot connect %s (%s): %s\n", name.c_str(), Hex(rc).c_str(),
                         readyFamily->howToName);
            return kNotReached;
        }
        const std::string failed = Ready(skf, family, dev);
        skf.disconnect(dev);
        if (!failed.empty()) {
            std::fprintf(stderr, "token-emu: readying %s: %s failed\n", name.c_str(), failed.c_str());
            return 1;
        }
    }
    return 0;
}

bool PrepareReadyCard(const std::string& family, const std::string& node, const ReadyEnvironment& env,
                      std::vector<uint8_t>& state, std::string& error) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/token-emu-ready.XXXXXX";
    std::vector<char> work(pattern.begin(), pattern.end());
    work.push_back('\0');
    if (!::mkdtemp(work.data())) {
        error = std::string("cannot make a work directory: ") + std::strerror(errno);
        return false;
    }
    const std::string dir = work.data(), stateDir = dir + "/state", logDir = dir + "/log";
    const std::string logConf = dir + "/vrtglog.ini";
    std::vector<std::string> errors;
    EmuStateDir machine(stateDir);
    if (::mkdir(stateDir.c_str(), 0700) != 0 || ::mkdir(logDir.c_str(), 0700) != 0 ||
        !WriteText(logConf, "level=1\ndir=" + logDir + "\n") ||
        !machine.UpdateTable({CardRequest{family, node, false}}, nullptr, errors) || !errors.empty()) {
        error = "cannot prepare " + dir;
        return false;
    }

    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        RemoveStateTree(dir);
        return false;
    }
    if (child == 0) {
        ::unsetenv("TOKEN_EMU");
        ::setenv("TOKEN_EMU_DIR", stateDir.c_str(), 1);
        ::setenv("TOKEN_EMU_LOGCONF", logConf.c_str(), 1);
        // No PCIe configuration: the library finds a PCIe card by its INQUIRY answer.
        ::setenv("TOKEN_EMU_PCIE", (dir + "/pcie").c_str(), 1);
        if (!env.settings.empty()) ::setenv("TOKEN_EMU_SETTINGS", env.settings.c_str(), 1);
        ::setenv("LD_PRELOAD", env.preload.c_str(), 1);
        const char* argv[] = {"token-emu", kPrepareCommand, family.c_str(), node.c_str(), nullptr};
        ::execv("/proc/self/exe", const_cast<char**>(argv));
        std::fprintf(stderr, "token-emu: cannot start the preparation: %s\n", std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::vector<uint8_t> file;
    std::string savedFamily;
    bool done = WIFEXITED(status) && WEXITSTATUS(status) == 0 && machine.ReadFile(node + ".card", file);
    if (done) {
        StateReader reader(file);
        done = reader.Text(savedFamily) && reader.Blob(state) && reader.AtEnd() && savedFamily == family;
    }
    if (!done) {
        error = "the " + family + " key on " + node + " could not be readied";
        if (WIFEXITED(status) && WEXITSTATUS(status) == kNotReached)
            RemoveStateTree(dir);
        else
            error += "; its state and log are kept in " + dir;
        return false;
    }
    RemoveStateTree(dir);
    return true;
}

}  // namespace emu
