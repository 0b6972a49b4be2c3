#pragma once

// The GM/T 0016 key records travel through the device layer by pointer only; their layouts
// live with the key-record converters.
struct Struct_RSAPUBLICKEYBLOB;
struct Struct_RSAPRIVATEKEYBLOB;
struct Struct_ECCPUBLICKEYBLOB;
struct Struct_ECCPRIVATEKEYBLOB;
struct Struct_ECCCIPHERBLOB;
struct Struct_ECCSIGNATUREBLOB;
struct Struct_DEVINFO;
struct Struct_FILEATTRIBUTE;
