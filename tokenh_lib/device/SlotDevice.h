#pragma once

// What the PCIe slot transport needs of its device: the slot number the device name carries
// after its path key. The slot device class implements it.
class ISlotDevice {
public:
    // "SPCIE" or "SLOT": the keyword that selected the device.
    virtual const char* GetPathKeyStr() const = 0;
    virtual int GetSlotID() const = 0;

protected:
    ~ISlotDevice() = default;
};

// The slot identifiers a PCIe card's frame can carry (two bytes).
constexpr int kLargestSlotId = 0xFFFF;
// A device name whose number names no slot.
constexpr int kNoSlotId = -1;

// The slot number in a device name: the decimal number (optional sign, digits) right after the
// first occurrence of the path key, both compared upper-cased; 0 when no digit follows or the
// key does not occur. PCIe_SLOT2 with key SLOT gives 2; SPCIE12 with key SPCIE gives 12. A number
// outside 0 to kLargestSlotId gives kNoSlotId: no frame may carry it, and cutting it down would
// address another slot's key.
int SlotIdFromDeviceName(const char* name, const char* pathKey);
// Whether the identifier names a slot a frame can carry.
inline bool IsSlotId(int id) { return id >= 0 && id <= kLargestSlotId; }
