#pragma once

class CApduBase;

// What the device behaviours of Mass1 and Mass2 need of their device: the command set the device
// object owns. Those families' device classes implement it.
class ICommandSetDevice {
public:
    virtual CApduBase* GetApdu() const = 0;

protected:
    ~ICommandSetDevice() = default;
};
