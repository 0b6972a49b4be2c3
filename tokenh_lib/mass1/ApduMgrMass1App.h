#pragma once
#include <string>
#include <vector>

#include "tokenh_lib/device/ApduContext.h"
#include "tokenh_lib/mass1/Mass1Types.h"

// Application-level commands of a Mass1 key: the token information and its label, the
// application index and the object index files, application listing and deletion, selection of
// an application's directory, device authentication and its key, random numbers and the switch
// to the boot loader. Holds no data; callers hold the device lock around each operation.
class CApduMgrMass1App {
public:
    // Read the 122-byte record (short identifier 1 of the master file, addressed from wherever
    // the key stands: selecting the master file would end every process's log-in); a shorter
    // answer is an error.
    ULONG GetTokenInfo(ApduContext* ctx, _YVK_TOKEN_INFO* info);
    ULONG WriteTokenInfo(ApduContext* ctx, const _YVK_TOKEN_INFO* info);
    // The first 32 characters of the label, blank padded, at offset 0 of the token information.
    ULONG WriteLabel(ApduContext* ctx, const char* label);
    // Select the master file and read the 228-byte application index (short identifier 2), for
    // the commands that go on in the master file.
    ULONG GetAppIndex(ApduContext* ctx, std::vector<unsigned char>& out);
    // The same index read from wherever the key stands, without the select, which would end
    // every process's log-in: for opening and listing, which only read it.
    ULONG ReadAppIndex(ApduContext* ctx, std::vector<unsigned char>& out);
    // Select the directory (as SelectDF) and read 210 bytes of an object index file.
    ULONG GetObjIndex(ApduContext* ctx, uint16_t dfId, BYTE sfi, std::vector<unsigned char>& out);
    // Select the directory; when the key reports it missing, from the master file once more.
    ULONG SelectDF(ApduContext* ctx, uint16_t dfId);
    // Names of the applications in use as a name list (NUL after each, one more NUL at the end).
    ULONG EnumApp(ApduContext* ctx, char* buffer, ULONG* length);
    // Frees the application's index record, then deletes its directory (a directory that stays
    // is deleted by the next creation in the slot).
    ULONG DeleteApp(ApduContext* ctx, const char* name);
    // Select the master file; 00 82 00 01 Lc cryptogram.
    ULONG DevAuth(ApduContext* ctx, const BYTE* cryptogram, ULONG length);
    // The owner's state first (CheckOwnerState): the new key goes under the library's key-write
    // key, which no caller may use without it. Then from the master file the secure WRITE KEY of
    // the device-authentication key.
    ULONG ChangeDevAuthKey(ApduContext* ctx, const BYTE* key, ULONG length);
    ULONG GenRandom(ApduContext* ctx, BYTE* buffer, ULONG n);
    // Erases the file system and sends the key to its boot loader; reports whether the boot
    // command was accepted.
    ULONG GoBoot(ApduContext* ctx);
    // 0 when the key holds no application, or when the caller is the device's owner (device
    // authentication): the index record of an application written back as it stands, which the
    // card takes only from the owner. Else the card's refusal (0x0A00002D); 0x0A00002D without
    // a command when `callerAuthenticated` is false (the state on the key may be another
    // program's, which is not the caller's right).
    ULONG CheckOwnerRight(ApduContext* ctx, bool callerAuthenticated = true);
    // 0 when the caller is the device's owner (device authentication), whatever the key holds: a
    // record of the index (one in use, else the first) written back as it stands. Else the card's
    // refusal (0x0A00002D), or the failure to read the index (a key without a master file).
    ULONG CheckOwnerState(ApduContext* ctx);

private:
    // Writes the index record at `position` back as `index` holds it.
    ULONG WriteBack(ApduContext* ctx, const std::vector<unsigned char>& index, unsigned position);
};

// The application records of an index answer: only records wholly present are returned, each at
// its position.
struct Mass1AppRecord {
    unsigned position;
    std::string name;
    BYTE state;
};
std::vector<Mass1AppRecord> Mass1ParseAppIndex(const std::vector<unsigned char>& index);
