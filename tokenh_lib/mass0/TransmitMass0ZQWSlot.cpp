/*
 * Sends Mass0 APDUs to one slot of a PCIe card. transmit requires a slot device whose slot number
 * fits the frame, gets the card's node path, and builds the slot frame. It then runs the send and
 * receive as one step under the node's named lock. NodeLock keeps that lock and reuses it while
 * the path stays the same. GetPath and PCIETransmit are virtual: TransmitMass0ZQWNoPath overrides
 * them to give no path and SAR_NOTSUPPORTYETERR.
 */
#include "tokenh_lib/mass0/TransmitMass0ZQWSlot.h"

#include <vector>

#include "linux/Pkcs_UserMutex.h"
#include "linux/libDeviceProtocol/DrvIOCTRL.h"
#include "linux/libDeviceProtocol/PCIEGetPath.h"
#include "tokenh_lib/device/SlotDevice.h"
#include "tokenh_lib/device/UKeyBase.h"
#include "tokenh_lib/transport/FrameCodec.h"
#include "util/ErrorCodes.h"
#include "util/SecureMemory.h"

namespace {

constexpr size_t kAnswerBufferSize = 65536;
constexpr int kPathBufferSize = 256;

}  // namespace

TransmitMass0ZQWSlot::TransmitMass0ZQWSlot(CUKeyBase* device) : m_device(device) {}

TransmitMass0ZQWSlot::~TransmitMass0ZQWSlot() = default;

// Both slash kinds become '$', so a path such as "/dev/x" yields the prefix followed by "$dev$x",
// a name with no path separator in it.
std::string TransmitMass0ZQWSlot::NodeLockName(const std::string& path) {
    std::string name = "Vortan_node" + path;
    for (char& c : name)
        if (c == '/' || c == '\\') c = '$';
    return name;
}

std::shared_ptr<CReentrantNamedLock> TransmitMass0ZQWSlot::NodeLock(const std::string& path) {
    std::lock_guard<std::mutex> guard(m_nodeLockMutex);
    // A new lock is made only when none is held yet or the path changed; otherwise every exchange
    // on the node shares one lock object. m_nodeLockMutex guards the pair across threads.
    if (!m_nodeLock || m_nodeLockPath != path) {
        // Byte 0 of the node: the slots' keys take the bytes after it.
        m_nodeLock = CReentrantNamedLock::Shared(NodeLockName(path), KeyNode{path, 0});
        m_nodeLockPath = path;
    }
    return m_nodeLock;
}

uint32_t TransmitMass0ZQWSlot::transmit(const unsigned char* apdu, unsigned int* apduLength, unsigned char* answer,
                                        unsigned int* answerLength) {
    if (!apduLength || !answerLength) return SAR_INVALIDPARAMERR;
    const ISlotDevice* slot = dynamic_cast<const ISlotDevice*>(m_device);
    if (!slot) return SAR_FAIL;
    // A number the frame's two bytes cannot carry names no slot of the card; cut down, it would
    // reach another slot's key.
    const int slotId = slot->GetSlotID();
    // The range check comes before the cast to uint16_t below, so that the cast never truncates.
    if (!IsSlotId(slotId)) return SAR_INVALIDPARAMERR;
    char pathBuffer[kPathBufferSize] = {};
    const char* path = GetPath(pathBuffer, kPathBufferSize);
    // Without a path nothing is built or sent.
    if (!path) return ERR_PCIE_NO_PATH;
    std::vector<unsigned char> out;
    uint32_t rc = frame::BuildMass0Slot(apdu, *apduLength, static_cast<uint16_t>(slotId), out);
    if (rc != SAR_OK) return rc;
    // Zeroed here: PCIETransmit can be overridden, and an override need not clear the buffer.
    std::vector<unsigned char> buffer(kAnswerBufferSize, 0);
    ULONG frameLength = static_cast<ULONG>(out.size());
    ULONG bufferLength = static_cast<ULONG>(buffer.size());
    const std::shared_ptr<CReentrantNamedLock> node = NodeLock(path);
    // Waits without limit. When the lock fails, the exchange is skipped and the lock's code is
    // returned, with the wipes still run. Unlocking right after PCIETransmit keeps the lock over
    // the send and receive only, not over the parsing.
    rc = node->Lock(kLockWaitForever);
    if (rc == SAR_OK) {
        rc = PCIETransmit(path, out.data(), &frameLength, buffer.data(), &bufferLength);
        node->Unlock();
    }
    // Only a clean exchange is parsed, with the slot answer layout.
    if (rc == SAR_OK)
        rc = frame::ReadAnswer(buffer.data(), buffer.size(), frame::kMass0SlotAnswer, answer, answerLength);
    SecureWipe(out.data(), out.size());
    SecureWipe(buffer.data(), buffer.size());
    return rc;
}

// Uses the same GetPath as transmit, so a subclass without a path answers ERR_PCIE_NO_PATH here
// too.
uint32_t TransmitMass0ZQWSlot::NodeAnswers() {
    char pathBuffer[kPathBufferSize] = {};
    const char* path = GetPath(pathBuffer, kPathBufferSize);
    return path ? InquiryAnswers(path) : ERR_PCIE_NO_PATH;
}

// The default path lookup; a subclass overrides it to report no path.
const char* TransmitMass0ZQWSlot::GetPath(char* buffer, int size) const { return CPCIEGetPath::GetPath(buffer, size); }

uint32_t TransmitMass0ZQWSlot::PCIETransmit(const char* path, BYTE* frame, ULONG* frameLength, BYTE* answer,
                                            ULONG* answerLength) {
    return static_cast<uint32_t>(CDrvIOCTRL::Transmit1(path, frame, frameLength, answer, answerLength));
}

// No path, so transmit and NodeAnswers end with ERR_PCIE_NO_PATH before any frame is sent.
const char* TransmitMass0ZQWNoPath::GetPath(char*, int) const { return nullptr; }

// Never reached through transmit, since GetPath gives no path first.
uint32_t TransmitMass0ZQWNoPath::PCIETransmit(const char*, BYTE*, ULONG*, BYTE*, ULONG*) {
    return SAR_NOTSUPPORTYETERR;
}
