#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tokenh_lib/device/FileAttribute.h"
#include "tokenh_lib/mass2/ApduMgrMass2.h"
#include "tokenh_lib/mass2/Mass2NameSeries.h"

// Writes of a Mass2 file that take more than one command, whole or not at all. The card writes a
// file in place, one command at a time, and has no command that renames or swaps files: a write
// cut short between its pieces would leave the file half new and half old. So the new bytes are
// staged first in a file of their own beside it (its stage), which the application's file list
// does not show:
//   1. the stage is made (the card must have the room for it and let the caller make files) with
//      the file's write rights, and read rights that add the file's writers to its readers, so
//      that whoever finishes the write can read it back;
//   2. the new bytes go into it, then its head last, in one command: from here on the write
//      stands (a refusal after it is answered 0);
//   3. the pieces are written into the file, and the stage is deleted.
// A stage whose head is written stands for its bytes: every read of the file takes them in place
// of the file's own, and the next write or delete of the file writes them into it and deletes
// the stage before anything else. A stage counts only while it is one a party that may write the
// file made: its head names the file and a range within it, its size fits the head, and its
// rights are the ones above (a file made with rights nobody else can write stays as made, zeros).
// Anything else at a stage name is no stage: reads pass it over, and a write that stages deletes
// it, or, when the card does not let the caller (anyone may make files, at any name), passes the
// name over for the file's next stage name. Stages are found through the application's file list
// (when the card cannot answer it, by asking for the file's first stage names in turn, up to the
// first that no file holds).
//
// Stage names of a file: "~w" and 24 hexadecimal digits: the first 16 those of the file name's SM3
// digest, the last 8 the next ones of the digest with the stage name's number added (exclusive
// or); number 0, the digest's own 24 digits, is where a write stages unless someone else holds it.
// Head: 'P' 'W', the name's length, the name (32 bytes, zero-filled), the offset and the length
// of the range (2 bytes each, big-endian); the bytes follow.
class CMass2StagedWrite {
public:
    // For the file `name` of the application `app`, whose commands go through `mgr`; `largest`
    // is the card's largest command data length (0: no limit).
    CMass2StagedWrite(CApduMgrMass2& mgr, uint16_t app, const char* name, unsigned largest);

    // Whether a name is of the stages' form (never shown, never made as a file of its own).
    static bool IsStageName(const std::string& name);

    // The bytes at `offset` just read from the file, with those of a stage standing for it put in
    // their place. A stage that cannot be told for a failure of the key gives that failure.
    uint32_t Overlay(unsigned offset, std::vector<unsigned char>& bytes);
    // Writes `data` at `offset` of the file, whose attributes `file` holds: a stage an earlier
    // write left is written into the file first; then one command writes in place, more go
    // through a new stage. The stage's refusals (no room, no right to make files) are answered
    // before anything of the file changes.
    uint32_t Write(const Struct_FILEATTRIBUTE& file, unsigned offset, const unsigned char* data, unsigned len);
    // Before the file is deleted: a stage standing for it written into it (so that a delete cut
    // short leaves it whole), and whatever the caller may delete at its stage names deleted.
    uint32_t Clear();

private:
    struct Stage;
    struct Found;
    std::string StageName(uint32_t number) const;
    uint32_t Names(std::vector<std::string>& names, bool& listed);
    uint32_t Examine(const std::string& name, const Struct_FILEATTRIBUTE& file, Found& found);
    uint32_t Find(const Struct_FILEATTRIBUTE* file, Found& found);
    uint32_t Finish(const Stage& stage);
    uint32_t FinishAll(const Found& found);
    uint32_t WritePieces(const char* name, unsigned offset, const unsigned char* data, unsigned len);

    CApduMgrMass2& m_mgr;
    uint16_t m_app;
    std::string m_name;
    CMass2NameSeries m_names;  // the file's stage names
    unsigned m_largest;
};
