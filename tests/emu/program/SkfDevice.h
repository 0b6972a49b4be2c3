#pragma once
// The SKF device exports of libtoken-lib.so, typed by include/skf.h, and raw commands through
// SKF_Transmit, for whole-program tests of emulated keys whose frames only the library's device
// objects speak (Mass0, Mass2).
#include <string>
#include <vector>

#include "emu/program/Mass1Apdu.h"
#include "skf.h"

namespace skfprogram {

using mass1program::Bytes;
using mass1program::Hex;
using mass1program::Unhex;

struct SkfExports {
    decltype(&SKF_EnumDev) enumDev;
    decltype(&SKF_ConnectDev) connectDev;
    decltype(&SKF_DisConnectDev) disconnectDev;
    decltype(&SKF_GetDevState) getDevState;
    decltype(&SKF_GetDevInfo) getDevInfo;
    decltype(&SKF_Transmit) transmit;

    static const SkfExports& Get() {
        static const SkfExports lib = [] {
            auto& t = programtest::TokenLib::Get();
            SkfExports l;
            l.enumDev = t.Function<decltype(l.enumDev)>("SKF_EnumDev");
            l.connectDev = t.Function<decltype(l.connectDev)>("SKF_ConnectDev");
            l.disconnectDev = t.Function<decltype(l.disconnectDev)>("SKF_DisConnectDev");
            l.getDevState = t.Function<decltype(l.getDevState)>("SKF_GetDevState");
            l.getDevInfo = t.Function<decltype(l.getDevInfo)>("SKF_GetDevInfo");
            l.transmit = t.Function<decltype(l.transmit)>("SKF_Transmit");
            return l;
        }();
        return lib;
    }
};

// The names SKF_EnumDev reports.
inline std::vector<std::string> EnumDevNames() {
    const SkfExports& skf = SkfExports::Get();
    ULONG size = 0;
    if (skf.enumDev(TRUE, nullptr, &size) != 0) return {"(SKF_EnumDev failed)"};
    std::vector<char> list(size + 1, '\0');
    if (skf.enumDev(TRUE, list.data(), &size) != 0) return {"(SKF_EnumDev failed)"};
    std::vector<std::string> names;
    for (const char* p = list.data(); *p; p += std::strlen(p) + 1) names.push_back(p);
    return names;
}

// A device connected by name for the object's life.
class Device {
public:
    explicit Device(const std::string& name) { rc = SkfExports::Get().connectDev(name.c_str(), &handle); }
    ~Device() {
        if (rc == 0) SkfExports::Get().disconnectDev(handle);
    }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // One command through SKF_Transmit: the key's answer (data and status word) as hex, or "rc=N".
    std::string Send(const std::string& hex) const {
        Bytes command = Unhex(Squeezed(hex));
        unsigned char answer[4096];
        ULONG length = sizeof(answer);
        ULONG result =
            SkfExports::Get().transmit(handle, command.data(), static_cast<ULONG>(command.size()), answer, &length);
        if (result != 0) return "rc=" + std::to_string(result);
        return Hex(Bytes(answer, answer + length));
    }

    ULONG rc = 0;
    DEVHANDLE handle = nullptr;

private:
    static std::string Squeezed(const std::string& hex) {
        std::string s;
        for (char c : hex)
            if (c != ' ') s += c;
        return s;
    }
};

}  // namespace skfprogram
