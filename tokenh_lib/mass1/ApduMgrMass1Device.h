#pragma once
#include "tokenh_lib/device/ApduContext.h"
#include "tokenh_lib/device/DevInfo.h"
#include "tokenh_lib/mass1/Mass1Settings.h"
#include "tokenh_lib/mass1/Mass1Types.h"

// Lays out a Mass1 key: the master file with its key file, token information and application
// index; application directories with their key files, version, object index and privilege
// files; and the GM/T 0016 device information record read back from them. Callers hold the
// device lock for each whole operation.
class CApduMgrMass1Device {
public:
    // Erases the key and builds the master file. Serial (at most 16 characters) and label (at
    // most 32) replace the defaults when given and short enough.
    static ULONG InitDev(ApduContext* ctx, Struct_VERSION hardware, Struct_VERSION firmware, const char* serial,
                         const char* label);
    // Creates an application in the first free slot of the index where its directory can be
    // made (a slot where someone else's file or directory stands is passed over; none:
    // 0x0A000030). Null name and PINs take the defaults; each PIN needs 1 try at least (more than
    // 15 take 15). The create-file rights (GM/T 0016 account bits) decide who may list a new file
    // in the application (the file index's write right, AppCreateRight); only the device's owner
    // (device authentication) may delete its directory. The index record is written last: an
    // application is listed only once it is whole, and a directory left by a creation or deletion
    // cut short is deleted before one is made in its place.
    static ULONG CreateApp(ApduContext* ctx, const char* name, const char* adminPin, ULONG adminTries,
                           const char* userPin, ULONG userTries, ULONG rights, uint16_t dfSize);
    // The second stage, with the record of the chosen slot and the PINs as hex text.
    // ERR_SLOT_TAKEN, with nothing made, when something the caller may not delete stands where
    // the slot's directory goes (the first stage then tries the next free record).
    static ULONG CreateApp(ApduContext* ctx, const _YVK_APP_INFO* record, const char* adminPinHex, ULONG adminTries,
                           const char* userPinHex, ULONG userTries, ULONG rights, uint16_t dfSize);
    static ULONG CreateKeyDF(ApduContext* ctx, const char* adminPinHex, ULONG adminTries, const char* userPinHex,
                             ULONG userTries);
    static ULONG CreateIndexFile(ApduContext* ctx, BYTE size, BYTE sfi, BYTE access1, BYTE access2);
    static ULONG CreateAppVersion(ApduContext* ctx, BYTE size, BYTE sfi);
    static ULONG CreatePrivilegeFile(ApduContext* ctx, BYTE access, BYTE sfi);
    static ULONG GetDeviceInfo(ApduContext* ctx, Struct_DEVINFO* info);
    // Fills the room left in the current directory's key file with keys that give nobody
    // anything: authentication keys nobody may use or change, with no try and no state to give,
    // of random values kept nowhere. Nobody can then add a key there that would give the state of
    // a secret he does not hold (how much room a key takes is the card's own count: the fillers
    // go in until the card refuses the smallest of them); keys added before stay (a key file
    // cannot be emptied). A full key file refuses the first, smallest, filler: that is all it
    // costs. For key files laid out by earlier versions (160 bytes in the master file, 512 in an
    // application's directory, of which this library's keys take 66 and 340 as records), at the
    // owner's first device authentication and the first PIN verification. 0 once the file is
    // full or takes no key of this kind; the failure to reach the key otherwise.
    static ULONG FillKeyFileRoom(ApduContext* ctx);
    // The same for a key file just laid out, into which `keys` keys were written that leave
    // `room` bytes as records count: one filler sized for each overhead per key the card may
    // count, from none up, until the card takes one; then the smallest filler's refusal. On a card
    // that counts a key as its record, two commands; with h bytes more per key, h + 2.
    static ULONG FillNewKeyFileRoom(ApduContext* ctx, size_t room, size_t keys);
    // 0 when an application of that name is in use, else 0x0A00002E (or the read's error).
    static ULONG CheckAppStatus(ApduContext* ctx, const char* name);
    // First free slot of the index, else 0x0A000030.
    static ULONG getEmptyAppIndex(ApduContext* ctx, int* slot);
    // DF size of an application by its name.
    static uint16_t AppDfSize(const char* name);
    // The access byte of the right to list a new file in an application, from the create-file
    // rights: anyone (0xFF) 0xF0; otherwise the user, and the administrator too when the rights
    // name him.
    static BYTE AppCreateRight(ULONG rights);

private:
    // The key file and its fourteen keys, with the fixed keys already read from the settings.
    static ULONG CreateKeyDFWith(ApduContext* ctx, const Mass1Settings::AppKeys& keys, const char* adminPinHex,
                                 ULONG adminTries, const char* userPinHex, ULONG userTries);
};
