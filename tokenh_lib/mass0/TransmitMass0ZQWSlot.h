#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "tokenh_lib/device/IBehavorTransmit.h"
#include "util/base_types.h"

class CUKeyBase;
class CReentrantNamedLock;

// Mass0 PCIe slot: the frame 00, LE16 (L + 2), LE16 slot identifier, APDU, sent with the vendor
// pair Transmit1 to the PCIe path rather than to the device name. The device must be a slot
// device (ISlotDevice).
//
// Every slot of the card exchanges its frames over the card's one node, which keeps the answer to
// a send for the next receive, whichever slot it comes from; each slot's own lock does not keep
// the other slots out. So a send and its receive are one step under the node's named lock
// ("Vortan_node" + the path, '/' as '$'), for every thread and process. It is taken inside the
// slot's lock and held for the exchange alone, waiting for nothing else.
class TransmitMass0ZQWSlot : public IBehavorTransmit {
public:
    explicit TransmitMass0ZQWSlot(CUKeyBase* device);
    ~TransmitMass0ZQWSlot() override;
    // 0x8A000040 when GetPath gives no path; 4 when the node's lock cannot be taken; otherwise the
    // exchange's result.
    uint32_t transmit(const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                      unsigned int* answerLength) override;
    // The INQUIRY on the card's node; 0x8A000040 when there is no path.
    uint32_t NodeAnswers() override;
    // The PCIe node path into buffer, or null when there is none.
    virtual const char* GetPath(char* buffer, int size) const;
    virtual uint32_t PCIETransmit(const char* path, BYTE* frame, ULONG* frameLength, BYTE* answer, ULONG* answerLength);

    // The name of the named lock that makes an exchange on `path` one step.
    static std::string NodeLockName(const std::string& path);

protected:
    CUKeyBase* m_device;

private:
    // The lock of the node at `path` (kept while the path stays the same), taken on byte 0 of the
    // node as well.
    std::shared_ptr<CReentrantNamedLock> NodeLock(const std::string& path);

    std::mutex m_nodeLockMutex;
    std::string m_nodeLockPath;
    std::shared_ptr<CReentrantNamedLock> m_nodeLock;
};

// A slot device without a PCIe path: every exchange ends with 0x8A000040.
class TransmitMass0ZQWNoPath : public TransmitMass0ZQWSlot {
public:
    using TransmitMass0ZQWSlot::TransmitMass0ZQWSlot;
    const char* GetPath(char* buffer, int size) const override;
    uint32_t PCIETransmit(const char* path, BYTE* frame, ULONG* frameLength, BYTE* answer,
                          ULONG* answerLength) override;
};

// The SPCIE variant.
class TransmitMass0ZQWSPCIE : public TransmitMass0ZQWNoPath {
public:
    using TransmitMass0ZQWNoPath::TransmitMass0ZQWNoPath;
};

// A slot device of no known variant.
class TransmitMass0ZQWJMCI : public TransmitMass0ZQWNoPath {
public:
    using TransmitMass0ZQWNoPath::TransmitMass0ZQWNoPath;
};
