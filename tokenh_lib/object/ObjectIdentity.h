#pragma once

class CAttributeList;

// What makes a stored object this object: the identity the library gives an object when it first
// stores it (CKA_OBJECT_IDENTITY, random), kept in the object's attribute record. Another object
// made later in the same place, by any caller, has another; an object stored by an earlier version
// of the library has none.

// Gives the list a new identity in place of any it has. False when no random bytes could be had.
bool GiveNewIdentity(CAttributeList* list);
// Whether the list has an identity.
bool HasIdentity(const CAttributeList* list);
