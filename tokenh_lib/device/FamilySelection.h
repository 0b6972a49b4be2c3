#pragma once
#include <cstddef>

class CUKeyBase;

// One row of the family selection: the keyword searched for in the upper-cased device name, an
// optional further test on the caller's name, and the function that builds and wires the
// family's device object. Rows are tested in table order.
struct FamilyRow {
    const char* keyword;                   // compared upper-cased
    bool (*accept)(const char* name);      // null: the keyword alone decides
    CUKeyBase* (*wire)(const char* name);  // null: no device class for the family
};

// The rows in test order (for tests and diagnostics).
const FamilyRow* FamilyTable(size_t* count);

// Test seam: one extra row, tested after the fixed ones (a null keyword removes it).
void SetExtraFamilyForTest(const char* keyword, CUKeyBase* (*wire)(const char* name));

// Upper-cased (ASCII) copy of a device name, cut at 1023 characters.
void UpperCaseDeviceName(const char* name, char (&out)[1024]);

// Builders of the families' device objects, each in its family's sources.
CUKeyBase* WireMass0Usb(const char* name);
CUKeyBase* WireMass0Slot(const char* name);
CUKeyBase* WireMass0SPCIE(const char* name);
CUKeyBase* WireMass1(const char* name);
CUKeyBase* WireMass2(const char* name);
CUKeyBase* WireMass3(const char* name);
