#include "tokenh_lib/device/FactoryUKey.h"

#include <atomic>
#include <cstring>
#include <iterator>

#include "linux/libDeviceProtocol/sg_transmit_apdu.h"
#include "tokenh_lib/device/FamilySelection.h"

namespace {

// A node path serves a family only when its INQUIRY answers with the Mass2 template.
bool IsMass2Node(const char* name) { return checkdevMass2(name) == 1; }

// The order decides when a name carries several keywords. A row whose family has no device
// class yet selects nothing. Each family fills in its own builder (and the node test).
const FamilyRow kFamilies[] = {
    {".PFX", nullptr, WireMass3},             // Mass3, the file-based family
    {"TELVAR", nullptr, WireMass2},           // Mass2
    {"SPCIE", nullptr, WireMass0SPCIE},       // Mass0 PCIe slot, SPCIE variant
    {"SLOT", nullptr, WireMass0Slot},         // Mass0 PCIe slot
    {"ZQW_shuikong", nullptr, WireMass0Usb},  // Mass0 USB
    {"USB_shuikong", nullptr, WireMass0Usb},  // Mass0 USB
    {"ZQW_SK_UKey", nullptr, WireMass1},      // Mass1
    {"/DEV/SG", IsMass2Node, WireMass2},      // a node path: Mass2 when its INQUIRY says so
};

std::atomic<const char*> g_extraKeyword{nullptr};
std::atomic<CUKeyBase* (*)(const char*)> g_extraWire{nullptr};

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

void SetExtraFamilyForTest(const char* keyword, CUKeyBase* (*wire)(const char* name)) {
    g_extraWire = keyword ? wire : nullptr;
    g_extraKeyword = keyword;
}

const FamilyRow* FamilyTable(size_t* count) {
    if (count) *count = std::size(kFamilies);
    return kFamilies;
}

void UpperCaseDeviceName(const char* name, char (&out)[1024]) {
    size_t i = 0;
    for (; name && name[i] && i < sizeof(out) - 1; ++i) out[i] = UpperAscii(name[i]);
    out[i] = '\0';
}

CUKeyBase* FactoryUKey::createInstance1(const char* name) {
    if (!name) return nullptr;
    char upper[1024];
    UpperCaseDeviceName(name, upper);
    for (const FamilyRow& row : kFamilies) {
        char keyword[1024];
        UpperCaseDeviceName(row.keyword, keyword);
        if (!std::strstr(upper, keyword)) continue;
        if (row.accept && !row.accept(name)) continue;
        return row.wire ? row.wire(name) : nullptr;
    }
    const char* extraKeyword = g_extraKeyword;
    CUKeyBase* (*extraWire)(const char*) = g_extraWire;
    if (extraKeyword && extraWire) {
        char keyword[1024];
        UpperCaseDeviceName(extraKeyword, keyword);
        if (std::strstr(upper, keyword)) return extraWire(name);
    }
    return nullptr;
}

bool FactoryUKey::NodePresent(const char* name) { return name && IsMass2Node(name); }
