#pragma once

class CApduBase;
class CUKeyBase;

// What the device behaviours of Mass1 and Mass2 need of their device: the command set the device
// object owns. Those families' device classes implement it.
class ICommandSetDevice {
public:
    virtual CApduBase* GetApdu() const = 0;

protected:
    ~ICommandSetDevice() = default;
};

// The command set a device holds; null when the device holds none.
CApduBase* CommandSetOfDevice(CUKeyBase* device);
