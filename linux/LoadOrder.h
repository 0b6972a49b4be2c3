#pragma once
// The order in which the library builds its process-wide objects while it loads, as
// init_priority values (a lower value is built earlier and destroyed later). Handles are given
// out in construction order, so this order fixes the handles every process starts with, and the
// first object a caller creates gets handle 0x01000004:
//
//   kRegistryLock    CBaseObject::m_cs           (linux/BaseObject.cpp)      no handle
//   kRegistryList    CBaseObject::m_listObj      (linux/BaseObject.cpp)      no handle
//   kP11EventThread  g_p11_ThreadControl         (libPkcs11/Pkcs11_ThreadControl.cpp)
//                    its thread object and that object's lock: handles 0x01000000, 0x01000001
//   kP11ModuleLock   g_p11_cs                    (libPkcs11/Pkcs11_ModuleLock.cpp)  0x01000002
//   kSharedNamedLock g_vortan_global_cryptoapi_mutex (linux/BaseObject.cpp)  0x01000003
//
// Every other static object of the library (the PKCS#11 slot and session lists, the device-path
// setting, the attribute-name table, the logging set-up) is built after these and makes no
// handle object. Two of the five are defined in libPkcs11/, which a program linking the static
// core may never call: the core's link options (CMakeLists.txt) name both symbols, so that every
// program links them and starts with the same handles whether or not it uses PKCS#11.
namespace loadorder {

constexpr int kRegistryLock = 101;
constexpr int kRegistryList = 102;
constexpr int kP11EventThread = 103;
constexpr int kP11ModuleLock = 104;
constexpr int kSharedNamedLock = 105;

}  // namespace loadorder
