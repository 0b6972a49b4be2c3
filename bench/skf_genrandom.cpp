// SKF_GenRandom of 16 bytes in-process, on a connected key of each emulated family: the export,
// its log lines (level 1, into files), the command set, the APDU exchange and the family's frame
// transport, down to the emulated SCSI-generic node and the card emulator answering there. A
// figure to watch (no peer): most of the library's own share is the APDU exchange's buffers.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchLogging.h"
#include "emu/EmuInquiry.h"
#include "emu/EmuSeam.h"
#include "emu/mass0/Mass0Card.h"
#include "emu/mass1/Mass1Card.h"
#include "emu/mass1/Mass1CardNode.h"
#include "emu/mass2/Mass2Card.h"
#include "emu/mass2/Mass2CardNode.h"
#include "include/skf.h"
#include "util/ErrorCodes.h"

namespace {

// The emulated keys, plugged in once for the whole run.
struct Keys {
    Keys() {
        bench::StartLevelOneLogging("bench_skf_genrandom");
        seam->AddNode(kMass0, emu::InquiryMass0(), mass0.Handler());
        seam->AddNode(kMass1, emu::InquiryMass1("1.02"), mass1Node.Handler());
        seam->AddNode(kMass2, emu::InquiryMass2(), mass2Node.Handler());
    }
    static constexpr const char* kMass0 = "/dev/sg93_zqw_shuikong";
    static constexpr const char* kMass1 = "/dev/sg94_zqw_sk_ukey";
    static constexpr const char* kMass2 = "/dev/sg95_telvar";
    emu::ScopedEmuSeam seam;
    mass0emu::Mass0Card mass0{2, "4412345678AB"};
    mass1emu::Mass1Card mass1;
    mass1emu::Mass1CardNode mass1Node{mass1};
    mass2emu::Mass2Card mass2;
    mass2emu::Mass2CardNode mass2Node{mass2};
};

Keys& TheKeys() {
    static Keys keys;
    return keys;
}

void GenRandom(benchmark::State& state, const char* node) {
    TheKeys();
    DEVHANDLE dev = nullptr;
    if (SKF_ConnectDev(node, &dev) != SAR_OK) {
        state.SkipWithError("no device");
        return;
    }
    BYTE random[16];
    for (auto _ : state) {
        if (SKF_GenRandom(dev, random, sizeof(random)) != SAR_OK) {
            state.SkipWithError("SKF_GenRandom failed");
            break;
        }
        benchmark::DoNotOptimize(random);
    }
    SKF_DisConnectDev(dev);
}

}  // namespace

BENCHMARK_CAPTURE(GenRandom, mass0, Keys::kMass0)->Name("SKF_GenRandom(16)/Mass0");
BENCHMARK_CAPTURE(GenRandom, mass1, Keys::kMass1)->Name("SKF_GenRandom(16)/Mass1");
BENCHMARK_CAPTURE(GenRandom, mass2, Keys::kMass2)->Name("SKF_GenRandom(16)/Mass2");
