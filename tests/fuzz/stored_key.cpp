/*
 * Runs one fuzz input against the library's key interfaces: Session::Run reads up to sixteen
 * operations from the input, and each one patches a stored file, schedules an edit to a card
 * answer, or drives the SKF functions, the PKCS#11 module or a Crypt_ context. The handles are
 * opened lazily (Device, Application, Container) and are closed in nesting order. AnswerEdits is
 * installed as the card's answer filter for the length of an input, and Restore puts the key back
 * as it was prepared. The operations here read their bytes before they check any handle, so an
 * input always parses the same way whatever the key holds. QuickSeam lets the module's waiting
 * thread return quickly while C_Finalize runs.
 */
#include "stored_key.h"

#include <openssl/err.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "include/cryptapi.h"
#include "include/pkcs11.h"
#include "run_folder.h"
#include "tokenh_lib/device/FamilySelection.h"
#include "util/ErrorCodes.h"
#include "util/InfoLog.h"

namespace storedkey {

namespace {

// Operations per input, and the most bytes an answer or a patch takes from it: enough to reach
// every record a key stores, small enough that an input stays quick.
constexpr int kMaxOperations = 16;
constexpr size_t kMaxBytes = 4096;

// A success whose output outgrows its buffer is a fault of the library.
void Check(bool fits) {
    // Aborting turns the overflow into a crash that libFuzzer records with the input that caused
    // it.
    if (!fits) std::abort();
}

// Cuts the tail and keeps the first kMaxBytes bytes; shorter vectors come back unchanged.
Bytes Capped(Bytes b) {
    if (b.size() > kMaxBytes) b.resize(kMaxBytes);
    return b;
}

// A length field at or above this value marks a run of one repeated byte rather than bytes taken
// from the input.
constexpr size_t kRun = 0x8000;

}  // namespace

// Reads a big-endian 16-bit length. For example 00 05 takes the next 5 input bytes, and 80 10 AB
// gives 16 bytes of 0xAB. Both forms are limited to kMaxBytes, so a run can be long without the
// input growing.
Bytes Content(FuzzInput& in) {
    size_t n = static_cast<size_t>(in.Byte()) << 8;
    n |= in.Byte();
    if (n < kRun) return Capped(in.Bytes(n));
    const uint8_t value = in.Byte();
    return Bytes(std::min(n - kRun, kMaxBytes), value);
}

// --- the emulated system ---

int QuickSeam::PollReadable(int fd, int timeoutMs) {
    // What the socket holds now (a failure, a message), without waiting: the targets send no
    // device events, so nothing comes while the poll waits below.
    const int now = CEmuOsSeam::PollReadable(fd, 0);
    // A nonzero result (ready or failed) goes back at once; only the empty case waits.
    if (now != 0) return now;
    // While the end is not flagged, the wait lasts the full timeout (forever for a negative one)
    // unless BeginEnd wakes it, and it always reports nothing readable.
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_ending) {
        // The module's thread sees its cancel at its next look.
        lock.unlock();
        // Sleeping briefly instead of returning at once keeps a polling loop from spinning while
        // the end is in progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
    auto ending = [this] { return m_ending; };
    if (timeoutMs < 0)
        m_cv.wait(lock, ending);
    else
        m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ending);
    return 0;
}

// Sets the flag under the lock before notifying, so a waiter cannot check the predicate and miss
// the wake-up. Called just before C_Finalize.
void QuickSeam::BeginEnd() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_cv.notify_all();
}

// Clears the flag after C_Finalize, so later polls wait normally again.
void QuickSeam::EndEnd() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ending = false;
}

// Splits a list of NUL-terminated names that ends at an empty name or at size. A final name with
// no NUL still counts, because find stops at list + size. Example: "ab\0c\0\0" gives {"ab", "c"}.
std::vector<std::string> Names(const char* list, size_t size) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < size && list[at] != '\0') {
        const size_t end = std::find(list + at, list + size, '\0') - list;
        out.emplace_back(list + at, end - at);
        at = end + 1;
    }
    return out;
}

// --- answer edits ---

void AnswerEdits::Add(unsigned later, uint8_t kind, Bytes bytes) {
    // The high bit of kind picks the match. When it is set, later is an instruction byte to match.
    // When it is clear, later counts answers from now, so with m_count at 3 and later 2 the edit
    // hits answer 5.
    const bool byInstruction = (kind & 0x80) != 0;
    m_edits.push_back(
        Edit{byInstruction ? later : m_count + later, kind, Capped(std::move(bytes)), byInstruction, false});
}

// Called for every answer the card gives. Each edit whose answer index or instruction byte matches
// is applied in the order it was added, so several edits can stack on one answer.
Bytes AnswerEdits::Apply(const Bytes& apdu, Bytes answer) {
    // The index counts every answer in the input, edited or not, so edits by index match against a
    // fixed sequence.
    const size_t index = m_count++;
    for (Edit& e : m_edits) {
        if (e.byInstruction) {
            // The instruction byte follows the class byte.
            if (e.done || apdu.size() < 2 || apdu[1] != e.at) continue;
            // An instruction edit fires only on the first matching command and never again.
            e.done = true;
        } else if (e.at != index) {
            continue;
        }
        if (fuzzrun::MarkingInputs())
            tokenlog::WriteInfo(__FILE__, __LINE__, "fuzz answer " + std::to_string(index) + " edited");
        // The status word is the answer's last two bytes; a shorter answer has none.
        const size_t data = answer.size() >= 2 ? answer.size() - 2 : 0;
        // Kind 0 replaces the whole answer. Kind 1 sets the status word. Kind 2 shortens the data.
        // Kind 3 inserts bytes before the status word.
        switch (e.kind % 4) {
        case 0: answer = e.bytes; break;
        // Keeps the data and sets the status word from the edit's first two bytes, with 0x00
        // padding. An answer "d d d 90 00" with edit {6A} becomes "d d d 6A 00". An answer shorter
        // than two bytes becomes the two status bytes alone.
        case 1:
            answer.resize(data);
            for (size_t i = 0; i < 2; ++i) answer.push_back(i < e.bytes.size() ? e.bytes[i] : 0x00);
            break;
        case 2: {
            // The first edit byte is how many data bytes stay. With 10 data bytes and 4 as that
            // byte, data bytes 4 to 9 go and the status word stays. An empty edit removes all the
            // data.
            const size_t keep = std::min<size_t>(e.bytes.empty() ? 0 : e.bytes[0], data);
            answer.erase(answer.begin() + static_cast<long>(keep), answer.begin() + static_cast<long>(data));
            break;
        }
        default:
            answer.insert(answer.begin() + static_cast<long>(data), e.bytes.begin(), e.bytes.end());
            // If the insertion pushes the answer past kMaxBytes, the cap cuts from the end, which
            // can remove the status word as well.
            answer = Capped(std::move(answer));
            break;
        }
    }
    return answer;
}

// Resets the count as well, so the next input's edits count answers from zero.
void AnswerEdits::Clear() {
    m_edits.clear();
    m_count = 0;
}

// --- the session ---

void Session::Run(const uint8_t* data, size_t size) {
    // Each input starts with the module allowed to run once and with an ample room for reads.
    m_moduleRan = false;
    m_room = Room::kAmple;
    // The filter stays in place until the handles below are closed, so every card exchange of the
    // input passes through m_edits.
    m_card.SetAnswerFilter([this](const Bytes& apdu, Bytes answer) { return m_edits.Apply(apdu, std::move(answer)); });
    FuzzInput in(data, size);
    // Stops after kMaxOperations or when the input runs out, whichever comes first.
    for (int i = 0; i < kMaxOperations && !in.Empty(); ++i) Operation(in);
    CloseAll();
    m_card.SetAnswerFilter(nullptr);
    m_edits.Clear();
    // The next input finds the key as prepared, and what this one changed on it is freed here.
    m_card.Restore();
    // The errors the card's OpenSSL calls left on this thread.
    ERR_clear_error();
}

// The first byte picks one of sixteen operations. Cases 11 and 13 read one more byte here, and the
// others read their own bytes.
void Session::Operation(FuzzInput& in) {
    switch (in.Byte() % 16) {
    case 0: PatchFile(in); break;
    case 1: EditAnswer(in); break;
    case 2: DeviceInfo(); break;
    case 3: Applications(in); break;
    case 4: Pins(in); break;
    case 5: FilesOfApplication(in); break;
    case 6: Containers(in); break;
    case 7: Exports(in); break;
    case 8: KeyUse(in); break;
    case 9: Changes(in); break;
    case 10: TokenThroughPkcs11(in); break;
    // 0 closes the container, 1 closes the application and its container, anything else closes
    // everything, device included.
    case 11:
        switch (in.Byte() % 3) {
        case 0: CloseContainer(); break;
        case 1: CloseApplication(); break;
        default: CloseAll(); break;
        }
        break;
    case 12:
        // A family with no extra operation does nothing here and reads no further bytes.
        if (m_family.extra) m_family.extra(*this, in);
        break;
    // The room sets how much output space FilesOfApplication offers relative to what it asks to
    // read.
    case 13: m_room = static_cast<Room>(in.Byte() % 4); break;
    case 14: CryptContext(in); break;
    default: NudgeField(in); break;
    }
}

// Reads a file selector, a big-endian 16-bit offset and Content before it looks at the card.
void Session::PatchFile(FuzzInput& in) {
    const uint8_t file = in.Byte();
    const size_t offset = static_cast<size_t>(in.Byte()) << 8 | in.Byte();
    const Bytes bytes = Content(in);
    // The selector wraps over the stored files. A card with no files leaves the input consumed and
    // nothing patched.
    if (const size_t files = m_card.Files()) m_card.Patch(file % files, offset, bytes);
}

// Adds a signed byte to a 2- or 4-byte integer stored in a file, so counts and lengths move by
// small steps rather than being replaced wholesale.
void Session::NudgeField(FuzzInput& in) {
    const uint8_t file = in.Byte();
    const size_t offset = static_cast<size_t>(in.Byte()) << 8 | in.Byte();
    const uint8_t form = in.Byte();
    const auto delta = static_cast<int8_t>(in.Byte());
    const size_t files = m_card.Files();
    if (!files) return;
    // Bit 0 of form picks a 4-byte field, otherwise 2 bytes; bit 1 picks little-endian order.
    const size_t width = (form & 1) ? 4 : 2;
    const bool little = (form & 2) != 0;
    const Bytes content = m_card.Read(file % files);
    // The field must lie wholly inside the file's current content, or nothing changes.
    if (offset > content.size() || content.size() - offset < width) return;
    uint32_t before = 0;
    // Assembles the value most significant byte first, reading from the far end of the field when
    // it is little-endian.
    for (size_t i = 0; i < width; ++i) before = before << 8 | content[little ? offset + width - 1 - i : offset + i];
    // Wraps within the field's width, as the key would hold it.
    const uint32_t mask = width == 4 ? 0xFFFFFFFF : 0xFFFF;
    // Example: a 2-byte field of 5 with delta 0xF9 (-7) gives (5 + 0xFFFFFFF9) & 0xFFFF = 0xFFFE.
    const uint32_t after = (before + static_cast<uint32_t>(static_cast<int32_t>(delta))) & mask;
    Bytes field(width);
    // Writes the new value back in the order it was read; a big-endian 0xFFFE becomes FF FE.
    for (size_t i = 0; i < width; ++i) field[little ? i : width - 1 - i] = static_cast<uint8_t>(after >> (8 * i));
    m_card.Patch(file % files, offset, field);
    if (fuzzrun::MarkingInputs())
        tokenlog::WriteInfo(__FILE__, __LINE__,
                            "fuzz field nudged: file " + std::to_string(file % files) + " of " +
                                std::to_string(content.size()) + " bytes at " + std::to_string(offset) + ", " +
                                std::to_string(before) + " to " + std::to_string(after));
}

void Session::EditAnswer(FuzzInput& in) {
    const unsigned later = in.Byte();
    const uint8_t kind = in.Byte();
    m_edits.Add(later, kind, Content(in));
}

// Connects on first use; a failed connect leaves the handle null and is tried again on the next
// call.
DEVHANDLE Session::Device() {
    if (!m_dev && SKF_ConnectDev(m_family.device.c_str(), &m_dev) != SAR_OK) m_dev = nullptr;
    return m_dev;
}

HAPPLICATION Session::Application() {
    // Opens the family's first application only, and only once a device handle is available.
    if (!m_app && Device() && SKF_OpenApplication(m_dev, m_family.applications.front().c_str(), &m_app) != SAR_OK)
        m_app = nullptr;
    return m_app;
}

HCONTAINER Session::Container() {
    // An open container is reused; otherwise the first name SKF_EnumContainer lists is opened, and
    // an empty list leaves it null.
    if (m_con || !Application()) return m_con;
    const std::vector<std::string> names =
        NameList([this](char* list, ULONG* size) { return SKF_EnumContainer(m_app, list, size); }, 512);
    if (names.empty() || SKF_OpenContainer(m_app, names.front().c_str(), &m_con) != SAR_OK) m_con = nullptr;
    return m_con;
}

// Selector mod 6 picks the user PIN, the admin PIN, or one of four fixed strings of other lengths.
// For example 7 gives the admin PIN and 9 gives "12345".
const char* Session::Pin(uint8_t selector) const {
    static const char* const kOthers[] = {"wrong-pin", "12345", "0123456789abcdef", "0123456789abcdefg"};
    switch (selector % 6) {
    case 0: return m_family.userPin.c_str();
    case 1: return m_family.adminPin.c_str();
    default: return kOthers[selector % 6 - 2];
    }
}

// Each close nulls its handle even without a call, so a later accessor opens a fresh one.
void Session::CloseContainer() {
    if (m_con) SKF_CloseContainer(m_con);
    m_con = nullptr;
}

// The container goes before its application, and CloseAll closes the application before the
// device.
void Session::CloseApplication() {
    CloseContainer();
    if (m_app) SKF_CloseApplication(m_app);
    m_app = nullptr;
}

void Session::CloseAll() {
    CloseApplication();
    if (m_dev) SKF_DisConnectDev(m_dev);
    m_dev = nullptr;
}

// Makes sure each family application can be opened. An application already present is just opened
// and closed. A missing one is created with the family PINs, opened once and deleted again, so the
// key ends up with the same applications it started with.
void Session::OpenEveryApplication() {
    if (!Device()) return;
    for (const std::string& name : m_family.applications) {
        HAPPLICATION app = nullptr;
        if (SKF_OpenApplication(m_dev, name.c_str(), &app) == SAR_OK) {
            SKF_CloseApplication(app);
            continue;
        }
        // The family's authenticate hook, when present, runs before each create and delete.
        if (m_family.authenticate) m_family.authenticate(m_dev);
        if (SKF_CreateApplication(m_dev, name.c_str(), m_family.adminPin.c_str(), 10, m_family.userPin.c_str(), 10,
                                  0xFF, &app) != SAR_OK)
            continue;
        SKF_CloseApplication(app);
        if (SKF_OpenApplication(m_dev, name.c_str(), &app) == SAR_OK) SKF_CloseApplication(app);
        if (m_family.authenticate) m_family.authenticate(m_dev);
        SKF_DeleteApplication(m_dev, name.c_str());
    }
    // Leaves no handle open for the operations that follow.
    CloseAll();
}

void Session::DeviceInfo() {
    if (!Device()) return;
    DEVINFO info;
    SKF_GetDevInfo(m_dev, &info);
    // The longest text and its end, in a block of exactly that size.
    OutBuffer serial(SKF_SERIAL_NUMBER_MAX + 1);
    // On success the serial must end inside the buffer, which holds the longest serial and its
    // terminator.
    if (SKF_GetDevSerailNumber(m_dev, reinterpret_cast<char*>(serial.data())) == SAR_OK)
        Check(std::memchr(serial.data(), '\0', serial.size()) != nullptr);
}

// Both selector bytes are read before the device check. The name wraps over the family's
// applications.
void Session::Applications(FuzzInput& in) {
    const uint8_t what = in.Byte();
    const std::string& name = m_family.applications[in.Byte() % m_family.applications.size()];
    if (!Device()) return;
    switch (what % 4) {
    case 0:
        Sized(
            [this](BYTE* list, ULONG* size) { return SKF_EnumApplication(m_dev, reinterpret_cast<char*>(list), size); },
            kMaxBytes);
        break;
    case 1:
        CloseApplication();
        // Closing first drops the old application and its container, so m_app names only the newly
        // opened one.
        if (SKF_OpenApplication(m_dev, name.c_str(), &m_app) != SAR_OK) m_app = nullptr;
        break;
    case 2: {
        if (m_family.authenticate) m_family.authenticate(m_dev);
        HAPPLICATION made = nullptr;
        if (SKF_CreateApplication(m_dev, name.c_str(), m_family.adminPin.c_str(), 10, m_family.userPin.c_str(), 10,
                                  0xFF, &made) == SAR_OK)
            SKF_CloseApplication(made);
        break;
    }
    default:
        CloseApplication();
        if (m_family.authenticate) m_family.authenticate(m_dev);
        SKF_DeleteApplication(m_dev, name.c_str());
        break;
    }
}

void Session::Pins(FuzzInput& in) {
    const uint8_t what = in.Byte();
    // Bit 7 picks admin or user; what mod 5 picks the call. Unblock takes no type and uses the
    // admin PIN given by the first selector.
    const ULONG type = (what & 0x80) ? ADMIN_TYPE : USER_TYPE;
    const char* pin = Pin(in.Byte());
    const char* other = Pin(in.Byte());
    if (!Application()) return;
    ULONG tries = 0, max = 0;
    BOOL isDefault = FALSE;
    switch (what % 5) {
    case 0: SKF_VerifyPIN(m_app, type, pin, &tries); break;
    case 1: SKF_GetPINInfo(m_app, type, &max, &tries, &isDefault); break;
    case 2: SKF_ChangePIN(m_app, type, pin, other, &tries); break;
    case 3: SKF_UnblockPIN(m_app, pin, other, &tries); break;
    default: SKF_ClearSecureState(m_app); break;
    }
}

void Session::FilesOfApplication(FuzzInput& in) {
    const uint8_t which = in.Byte();
    const ULONG offset = in.Byte();
    // The read length goes in steps of 16 up to 4080; a length byte of 3 asks for 48 bytes.
    const ULONG length = static_cast<ULONG>(in.Byte()) << 4;
    if (!Application()) return;
    const std::vector<std::string> names =
        NameList([this](char* list, ULONG* size) { return SKF_EnumFiles(m_app, list, size); }, 1024);
    if (names.empty()) return;
    const std::string& name = names[which % names.size()];
    FILEATTRIBUTE info;
    if (SKF_GetFileInfo(m_app, name.c_str(), &info) == SAR_OK)
        Check(std::memchr(info.FileName, '\0', sizeof(info.FileName)) != nullptr);
    // The room is what the caller asks to read, less with a short room.
    const ULONG room = m_room == Room::kAmple || m_room == Room::kExact ? length
                       : m_room == Room::kShort && length > 0           ? length - 1
                                                                        : 0;
    OutBuffer out(room);
    ULONG outLen = room;
    // The buffer holds only room bytes, so a success must report no more than that. With a length
    // of 48 and a short room, the room is 47.
    if (SKF_ReadFile(m_app, name.c_str(), offset, length, out.data(), &outLen) == SAR_OK) Check(outLen <= room);
}

void Session::Containers(FuzzInput& in) {
    const uint8_t what = in.Byte();
    const uint8_t which = in.Byte();
    if (!Application()) return;
    CloseContainer();
    const std::vector<std::string> names =
        NameList([this](char* list, ULONG* size) { return SKF_EnumContainer(m_app, list, size); }, 512);
    if (names.empty()) return;
    if (SKF_OpenContainer(m_app, names[which % names.size()].c_str(), &m_con) != SAR_OK) {
        m_con = nullptr;
        return;
    }
    ULONG type = 0;
    SKF_GetContainerType(m_con, &type);
    // With bit 0 set, the container is opened for the type query only and closed again.
    if (what & 1) CloseContainer();
}

void Session::Exports(FuzzInput& in) {
    const uint8_t what = in.Byte();
    const BOOL sign = (what & 1) ? TRUE : FALSE;
    if (!Container()) return;
    Sized([&](BYTE* blob, ULONG* size) { return SKF_ExportPublicKey(m_con, sign, blob, size); }, 1024);
    // A room of 16 bytes: a certificate never fits.
    const size_t ample = (what & 2) ? 16 : kMaxBytes;
    // Bit 2 picks the CA certificate over the container's own; bit 1 offers the 16-byte room to
    // either one.
    if ((what & 4) == 0)
        Sized([&](BYTE* cert, ULONG* size) { return SKF_ExportCertificate(m_con, sign, cert, size); }, ample);
    else
        Sized([&](BYTE* cert, ULONG* size) { return SKF_ExportCACertificate(m_con, cert, size); }, ample);
}

// An SM2 cipher blob of the input's: its record head, then as many cipher bytes as CipherLen says
// (the input's, then zeros), so that the blob holds what it announces.
Bytes CipherBlob(const Bytes& bytes, size_t at) {
    // The size of the blob's fixed fields, which come before its cipher bytes.
    constexpr size_t kHead = offsetof(ECCCIPHERBLOB, Cipher);
    ECCCIPHERBLOB head;
    std::memset(&head, 0, sizeof(head));
    if (at < bytes.size()) std::memcpy(&head, bytes.data() + at, std::min(kHead, bytes.size() - at));
    // CipherLen is kept below 256. A stated 300 becomes 44, and the blob then holds the input's
    // bytes after the head, padded with zeros.
    head.CipherLen %= 256;
    // The blob always holds at least one cipher byte, even when CipherLen is 0.
    Bytes blob(kHead + std::max<size_t>(head.CipherLen, 1));
    std::memcpy(blob.data(), &head, kHead);
    for (size_t i = 0; i < head.CipherLen && at + kHead + i < bytes.size(); ++i)
        blob[kHead + i] = bytes[at + kHead + i];
    return blob;
}

void Session::ImportWrapped(Bytes wrapped, const Bytes& changes) {
    // XORs the input's bytes over the start of the wrapped key, so an empty input imports it
    // unchanged. An input of {01} flips the low bit of the first byte.
    for (size_t i = 0; i < changes.size() && i < wrapped.size(); ++i) wrapped[i] ^= changes[i];
    HANDLE key = nullptr;
    if (SKF_ImportSessionKey(m_con, SGD_SM4_ECB, wrapped.data(), static_cast<ULONG>(wrapped.size()), &key) == SAR_OK)
        SKF_CloseHandle(key);
}

void Session::KeyUse(FuzzInput& in) {
    const uint8_t what = in.Byte();
    const Bytes bytes = Content(in);
    if (!Container()) return;
    // The SM2 functions' key: 1 the exchange key, 2 the signing key.
    const ULONG keyType = (what & 0x10) ? 1 : 2;
    static const BYTE kDigest[32] = {0x5A, 0x01};
    static const BYTE kId[16] = {'1', '2', '3', '4', '5', '6', '7', '8', '1', '2', '3', '4', '5', '6', '7', '8'};
    BYTE out[512];
    ULONG outLen = sizeof(out);
    switch (what % 8) {
    case 0: {
        ULONG type = 0;
        // If the type cannot be read, bit 5 picks the RSA path (1) or the SM2 one.
        if (SKF_GetContainerType(m_con, &type) != SAR_OK) type = (what & 0x20) ? 1 : 2;
        if (type == 1) {
            // A SHA-1 DigestInfo, as PKCS#1 v1.5 signs it.
            static const BYTE kDigestInfo[35] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                 0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14, 0x01};
            Sized(
                [&](BYTE* signature, ULONG* size) {
                    return SKF_RSASignData(m_con, kDigestInfo, sizeof(kDigestInfo), signature, size);
                },
                (what & 0x40) ? 64 : sizeof(out));
        } else {
            ECCSIGNATUREBLOB signature;
            SKF_ECCSignData(m_con, kDigest, sizeof(kDigest), &signature);
        }
        break;
    }
    case 1: {
        // A signature made by the key, or the input's, verified with the key.
        ECCSIGNATUREBLOB signature;
        std::memset(&signature, 0, sizeof(signature));
        if (SKF_SM2_Sign(m_con, keyType, kDigest, sizeof(kDigest), &signature) != SAR_OK && !bytes.empty())
            std::memcpy(&signature, bytes.data(), std::min(bytes.size(), sizeof(signature)));
        SKF_SM2_Verify(m_con, keyType, kDigest, sizeof(kDigest), &signature);
        break;
    }
    case 2: {
        // Sixteen bytes enciphered for the key, and deciphered by it.
        Bytes blob(offsetof(ECCCIPHERBLOB, Cipher) + 16 + 16);
        auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
        // The first 16 bytes of kDigest are the plaintext. If encryption fails, neither decryption
        // runs.
        if (SKF_SM2_Encrypt(m_con, keyType, kDigest, 16, cipher) != SAR_OK) break;
        Sized([&](BYTE* plain, ULONG* size) { return SKF_SM2_Decrypt(m_con, keyType, cipher, plain, size); },
              sizeof(out));
        Sized([&](BYTE* plain, ULONG* size) { return SKF_ECCDecrypt(m_con, cipher, plain, size); }, sizeof(out));
        break;
    }
    case 3: {
        Bytes blob = CipherBlob(bytes, 0);
        auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
        Sized([&](BYTE* plain, ULONG* size) { return SKF_ECCDecrypt(m_con, cipher, plain, size); }, sizeof(out));
        Sized([&](BYTE* plain, ULONG* size) { return SKF_SM2_Decrypt(m_con, keyType, cipher, plain, size); },
              sizeof(out));
        break;
    }
    case 4: {
        // A key pair of the input's, part by part.
        ECCPRIVATEKEYBLOB prv;
        ECCPUBLICKEYBLOB pub;
        std::memset(&prv, 0, sizeof(prv));
        std::memset(&pub, 0, sizeof(pub));
        // The private key is zeros except its last byte, and the input's bytes overwrite the start
        // of the public key.
        prv.BitLen = pub.BitLen = 256;
        prv.PrivateKey[63] = 0x07;
        if (!bytes.empty()) std::memcpy(&pub, bytes.data(), std::min(bytes.size(), sizeof(pub)));
        SKF_SM2_ImportPrv(m_con, keyType, &prv);
        SKF_SM2_ImportPub(m_con, keyType, &pub);
        break;
    }
    case 5: {
        // An enveloped key pair of the input's: the envelope's fields, then its cipher blob.
        constexpr size_t kHead = offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob);
        Bytes envelope(kHead);
        if (!bytes.empty()) std::memcpy(envelope.data(), bytes.data(), std::min(kHead, bytes.size()));
        const Bytes blob = CipherBlob(bytes, kHead);
        envelope.insert(envelope.end(), blob.begin(), blob.end());
        // The envelope is padded with zeros up to at least the full ENVELOPEDKEYBLOB, so the call
        // can read the whole structure.
        envelope.resize(std::max(envelope.size(), sizeof(ENVELOPEDKEYBLOB)));
        SKF_ImportECCKeyPair(m_con, reinterpret_cast<const ENVELOPEDKEYBLOB*>(envelope.data()));
        break;
    }
    case 6: {
        // Key agreement with the container's key, the peer being the key itself; and a session key
        // exported for the container's public key.
        ECCPUBLICKEYBLOB own, temp;
        ULONG ownLen = sizeof(own);
        // The exchange key's public half is tried first, then the signing key's; with neither, the
        // case ends.
        if (SKF_ExportPublicKey(m_con, FALSE, reinterpret_cast<BYTE*>(&own), &ownLen) != SAR_OK) {
            ownLen = sizeof(own);
            if (SKF_ExportPublicKey(m_con, TRUE, reinterpret_cast<BYTE*>(&own), &ownLen) != SAR_OK) break;
        }
        HANDLE agreement = nullptr, key = nullptr;
        // temp receives the generated agreement data and serves as the peer's temporary key, with
        // own as the peer's fixed key.
        if (SKF_GenerateAgreementDataWithECC(m_con, SGD_SM4_ECB, &temp, kId, sizeof(kId), &agreement) == SAR_OK) {
            if (SKF_GenerateKeyWithECC(agreement, &own, &temp, kId, sizeof(kId), &key) == SAR_OK) SKF_CloseHandle(key);
            SKF_CloseHandle(agreement);
        }
        // The session key wrapped for the container's own key, imported by the container again
        // (changed by the input's bytes).
        Bytes blob(offsetof(ECCCIPHERBLOB, Cipher) + 16 + 16);
        if (SKF_ECCExportSessionKey(m_con, SGD_SM4_ECB, &own, reinterpret_cast<ECCCIPHERBLOB*>(blob.data()), &key) !=
            SAR_OK)
            break;
        SKF_CloseHandle(key);
        ImportWrapped(blob, bytes);
        break;
    }
    default: {
        // A session key exported for the container's RSA public key; the input's bytes deciphered by
        // the container's key, and imported as a wrapped key pair.
        RSAPUBLICKEYBLOB pub;
        ULONG pubLen = sizeof(pub);
        HANDLE key = nullptr;
        // Bit 5 picks which public key wraps the session key. Only a successful wrap is imported
        // again, with the input's changes.
        if (SKF_ExportPublicKey(m_con, (what & 0x20) ? TRUE : FALSE, reinterpret_cast<BYTE*>(&pub), &pubLen) ==
                SAR_OK &&
            SKF_RSAExportSessionKey(m_con, SGD_SM4_ECB, &pub, out, &outLen, &key) == SAR_OK) {
            Check(outLen <= sizeof(out));
            SKF_CloseHandle(key);
            ImportWrapped(Bytes(out, out + outLen), bytes);
        }
        if (bytes.empty()) break;
        Sized(
            [&](BYTE* plain, ULONG* size) {
                return SKF_RSADecrypt(m_con, bytes.data(), static_cast<ULONG>(bytes.size()), plain, size);
            },
            sizeof(out));
        // Bit 6 picks 256 rather than 128 bytes for the wrapped key, and the rest is the key pair.
        // With 300 bytes and bit 6 clear, that is 128 and 172. An input no longer than the split
        // passes its own bytes again with length 0.
        const size_t wrapped = std::min<size_t>(bytes.size(), what & 0x40 ? 256 : 128);
        SKF_ImportRSAKeyPair(m_con, SGD_SM4_ECB, bytes.data(), static_cast<ULONG>(wrapped),
                             bytes.size() > wrapped ? bytes.data() + wrapped : bytes.data(),
                             static_cast<ULONG>(bytes.size() - wrapped));
        break;
    }
    }
}

void Session::Changes(FuzzInput& in) {
    static const char* const kFileNames[] = {"fuzz-file", "F", "0123456789abcdef0123456789abcde"};
    static const char* const kContainerNames[] = {"fuzz-con", "C"};
    const uint8_t what = in.Byte();
    const uint8_t which = in.Byte();
    const Bytes bytes = Content(in);
    if (!Application()) return;
    switch (what % 6) {
    case 0: {
        const char* name = kFileNames[which % 3];
        // The file is sized to the content plus what >> 4 bytes (0 to 15), and the content is
        // written only when there is some.
        if (SKF_CreateFile(m_app, name, static_cast<ULONG>(bytes.size()) + (what >> 4), 0xFF, 0xFF) == SAR_OK &&
            !bytes.empty())
            SKF_WriteFile(m_app, name, 0, bytes.data(), static_cast<ULONG>(bytes.size()));
        break;
    }
    case 1: {
        // A listed file, or one of the names an input creates.
        char list[1024];
        ULONG size = sizeof(list);
        std::vector<std::string> names;
        if (SKF_EnumFiles(m_app, list, &size) == SAR_OK) names = Names(list, std::min<size_t>(size, sizeof(list)));
        // A fixed name is appended, so the list is never empty and a name that may not exist can
        // be chosen too.
        names.emplace_back(kFileNames[which % 3]);
        SKF_DeleteFile(m_app, names[which % names.size()].c_str());
        break;
    }
    case 2: {
        CloseContainer();
        if (SKF_CreateContainer(m_app, kContainerNames[which % 2], &m_con) != SAR_OK) {
            m_con = nullptr;
            break;
        }
        ECCPUBLICKEYBLOB pub;
        // Bit 4 also generates an SM2 key pair in the new container.
        if (what & 0x10) SKF_GenECCKeyPair(m_con, SGD_SM2_1, &pub);
        break;
    }
    case 3: {
        CloseContainer();
        char list[512];
        ULONG size = sizeof(list);
        std::vector<std::string> names;
        if (SKF_EnumContainer(m_app, list, &size) == SAR_OK) names = Names(list, std::min<size_t>(size, sizeof(list)));
        names.emplace_back(kContainerNames[which % 2]);
        SKF_DeleteContainer(m_app, names[which % names.size()].c_str());
        break;
    }
    case 4:
        // The input's bytes as a certificate.
        if (Container() && !bytes.empty())
            SKF_ImportCertificate(m_con, (what & 0x10) ? TRUE : FALSE, bytes.data(), static_cast<ULONG>(bytes.size()));
        break;
    default:
        if (!bytes.empty())
            SKF_WriteFile(m_app, kFileNames[which % 3], which, bytes.data(), static_cast<ULONG>(bytes.size()));
        break;
    }
}

// Objects the module stores on the key, as `what` asks: a certificate, an RSA public key and a
// generated RSA pair, each in the container its label names.
void Session::MakeObjects(CK_SESSION_HANDLE session, uint8_t what) {
    CK_BBOOL yes = CK_TRUE;
    CK_OBJECT_HANDLE made = 0, other = 0;
    // Bit 2 creates the certificate only for a family that has one; bits 3 and 4 add the RSA keys.
    if ((what & 4) && !m_family.certificate.empty()) {
        CK_OBJECT_CLASS cls = CKO_CERTIFICATE;
        static const char kLabel[] = "FuzzP11&Cert2";
        CK_ATTRIBUTE cert[] = {{CKA_CLASS, &cls, sizeof(cls)},
                               {CKA_TOKEN, &yes, 1},
                               {CKA_LABEL, const_cast<char*>(kLabel), sizeof(kLabel) - 1},
                               {CKA_VALUE, const_cast<uint8_t*>(m_family.certificate.data()),
                                static_cast<CK_ULONG>(m_family.certificate.size())}};
        C_CreateObject(session, cert, 4, &made);
    }
    if (what & 8) {
        CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
        static const char kLabel[] = "FuzzP11&RSAKey1";
        // A 1024-bit modulus of repeated bytes, with the public exponent 65537.
        BYTE modulus[128];
        std::memset(modulus, 0xC5, sizeof(modulus));
        BYTE exponent[3] = {1, 0, 1};
        CK_ATTRIBUTE pub[] = {{CKA_CLASS, &cls, sizeof(cls)},
                              {CKA_TOKEN, &yes, 1},
                              {CKA_LABEL, const_cast<char*>(kLabel), sizeof(kLabel) - 1},
                              {CKA_MODULUS, modulus, sizeof(modulus)},
                              {CKA_PUBLIC_EXPONENT, exponent, sizeof(exponent)}};
        C_CreateObject(session, pub, 5, &made);
    }
    if (what & 16) {
        static const char kLabel[] = "FuzzP11&RSAKey2";
        CK_ULONG bits = 1024;
        CK_MECHANISM generate{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
        CK_ATTRIBUTE pub[] = {{CKA_LABEL, const_cast<char*>(kLabel), sizeof(kLabel) - 1},
                              {CKA_MODULUS_BITS, &bits, sizeof(bits)}};
        CK_ATTRIBUTE prv[] = {{CKA_PRIVATE, &yes, 1}};
        // Generates a 1024-bit pair, labelled on the public side and private on the other.
        C_GenerateKeyPair(session, &generate, pub, 2, prv, 1, &made, &other);
    }
}

void Session::TokenThroughPkcs11(FuzzInput& in) {
    const uint8_t what = in.Byte();
    const char* pin = Pin(in.Byte());
    // Once an input: the module's start and end take a few hundred milliseconds (its event thread
    // notices the end at its next poll), and a second reading shows nothing the first did not.
    if (m_moduleRan) return;
    m_moduleRan = true;
    // The module connects the key itself, and lets it go at C_Finalize.
    CloseAll();
    if (C_Initialize(nullptr) != CKR_OK) return;
    CK_SLOT_ID slots[8];
    CK_ULONG count = 8;
    CK_SESSION_HANDLE session = 0;
    // Continues only if 1 to 8 slots with a token are listed, and opens a read-write session on
    // the first one.
    if (C_GetSlotList(CK_TRUE, slots, &count) == CKR_OK && count > 0 && count <= 8 &&
        C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) == CKR_OK) {
        CK_TOKEN_INFO info;
        C_GetTokenInfo(slots[0], &info);
        if (what & 1)
            C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(pin)),
                    static_cast<CK_ULONG>(std::strlen(pin)));
        CK_OBJECT_HANDLE objects[32];
        CK_ULONG found = 0;
        if (C_FindObjectsInit(session, nullptr, 0) == CKR_OK) {
            // A failed search counts as no objects, and a count above the 32 handles given aborts.
            if (C_FindObjects(session, objects, 32, &found) != CKR_OK) found = 0;
            Check(found <= 32);
            C_FindObjectsFinal(session);
        }
        static const CK_ATTRIBUTE_TYPE kTypes[] = {
            CKA_CLASS,   CKA_KEY_TYPE,      CKA_LABEL,           CKA_ID,
            CKA_VALUE,   CKA_MODULUS,       CKA_PUBLIC_EXPONENT, CKA_SUBJECT,
            CKA_ISSUER,  CKA_SERIAL_NUMBER, CKA_MODULUS_BITS,    CKA_CERTIFICATE_TYPE,
            CKA_PRIVATE, CKA_TOKEN,         CKA_APPLICATION,     CKA_VENDOR_DEFINED};
        CK_OBJECT_HANDLE privateKey = 0;
        // Reads each of the 16 attribute types of every object found, with a room of kMaxBytes.
        for (CK_ULONG i = 0; i < found; ++i) {
            for (CK_ATTRIBUTE_TYPE type : kTypes) {
                Bytes value;
                const CK_RV rv = Sized(
                    [&](BYTE* out, ULONG* size) {
                        CK_ATTRIBUTE a{type, out, *size};
                        const CK_RV got = C_GetAttributeValue(session, objects[i], &a, 1);
                        *size = static_cast<ULONG>(std::min<CK_ULONG>(a.ulValueLen, 0xFFFFFFFF));
                        return static_cast<ULONG>(got);
                    },
                    kMaxBytes, &value);
                // The first object whose class reads as a private key is kept for the signing
                // below.
                if (rv == CKR_OK && type == CKA_CLASS && value.size() == sizeof(CK_OBJECT_CLASS)) {
                    CK_OBJECT_CLASS cls = 0;
                    std::memcpy(&cls, value.data(), sizeof(cls));
                    if (cls == CKO_PRIVATE_KEY && !privateKey) privateKey = objects[i];
                }
            }
        }
        MakeObjects(session, what);
        // Signs only with bit 1 set and when a private key was found before MakeObjects ran.
        if (privateKey && (what & 2)) {
            CK_MECHANISM mechanism{CKM_SHA1_RSA_PKCS, nullptr, 0};
            static const BYTE kMessage[] = {'s', 't', 'o', 'r', 'e', 'd'};
            if (C_SignInit(session, &mechanism, privateKey) == CKR_OK) {
                // A size query leaves the operation open; a call that fails for its room ends it.
                Sized(
                    [&](BYTE* out, ULONG* size) {
                        CK_ULONG length = *size;
                        const CK_RV rv = C_Sign(session, const_cast<BYTE*>(kMessage), sizeof(kMessage), out, &length);
                        *size = static_cast<ULONG>(std::min<CK_ULONG>(length, 0xFFFFFFFF));
                        return static_cast<ULONG>(rv);
                    },
                    512);
            }
        }
        C_CloseSession(session);
    }
    // Wakes the module thread's poll before C_Finalize and restores normal polling afterwards, so
    // the module's end does not wait out a poll timeout.
    m_card.Seam().BeginEnd();
    C_Finalize(nullptr);
    m_card.Seam().EndEnd();
}

namespace {

// The text without any family's keyword (FamilyTable), in any case: a path that carried one would
// name a key of that family made of the input's bytes, beside the target's key, and leave a lock
// file of that name behind.
std::string WithoutFamilyKeywords(std::string text) {
    const auto upper = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    // Case-insensitive: both sides are upper-cased before each search.
    size_t count = 0;
    const FamilyRow* rows = FamilyTable(&count);
    for (size_t i = 0; i < count;) {
        const size_t at = upper(text).find(upper(rows[i].keyword));
        if (at == std::string::npos) {
            ++i;
            continue;
        }
        // What is left may hold a keyword again: every row is looked at again.
        text.erase(at, std::strlen(rows[i].keyword));
        i = 0;
    }
    return text;
}

}  // namespace

void Session::CryptContext(FuzzInput& in) {
    const uint8_t what = in.Byte();
    const Bytes bytes = Content(in);
    // The text stops at the first zero byte of the content, before any family keyword is removed.
    const std::string text =
        WithoutFamilyKeywords(std::string(bytes.begin(), std::find(bytes.begin(), bytes.end(), 0)));
    // The path names the container in one of the forms a caller gives it: the device and a
    // container the key lists, the device and the input's name, the input's name alone (looked for
    // on every key), or a name of the PCIe slots' form.
    std::string path;
    switch (what % 4) {
    case 0: {
        std::vector<std::string> names;
        if (Application())
            names = NameList([this](char* list, ULONG* size) { return SKF_EnumContainer(m_app, list, size); }, 512);
        // The first content byte picks the listed container; with no list, the input's text takes
        // its place.
        path = m_family.device + "/" + (names.empty() ? text : names[(bytes.empty() ? 0 : bytes[0]) % names.size()]);
        break;
    }
    case 1: path = m_family.device + "/" + text; break;
    case 2: path = text; break;
    default: path = "SLOT" + text; break;
    }
    // The context holds the key: the input's own handles go first.
    CloseAll();
    void* context = nullptr;
    if (Crypt_OpenDevice(&context, path.c_str(), "", 0, 0) != 0) return;
    // Bit 4 logs in, with the PIN chosen by the top three bits (0 to 7, which wraps over six
    // PINs).
    if (what & 0x10) Crypt_Login(context, Pin(what >> 5));
    // Bits 2 and 3 pick certificate number 0, 1 or 2; a value of 3 wraps to 0.
    const uint32_t number = (what >> 2) % 3;
    Sized(
        [&](BYTE* out, ULONG* size) {
            uint32_t length = *size;
            const uint32_t rc = Crypt_ReadCert(context, number, out, &length);
            *size = length;
            return static_cast<ULONG>(rc);
        },
        kMaxBytes);
    Crypt_CloseDevice(context);
}

}  // namespace storedkey
