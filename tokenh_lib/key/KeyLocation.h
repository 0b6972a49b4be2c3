#pragma once

class CPkcsBase;
class PropertyBase;

// The location record of a key (the record its family's behaviours find its key file by); null
// for a null key or a family without location records.
PropertyBase* KeyPropertyOf(CPkcsBase* key);
