#pragma once
// The object model's types the PKCS#11 module builds on, in one place beside its calls into the
// SKF layer (Pkcs11_SkfCalls.h): the token and session objects (CPkcsBase and their storage steps),
// attribute lists and types, the attribute templates, the log line of a refused attribute, and the
// session-key factory of the device. The rest of the module includes these through this header only.
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/AttributeRefusal.h"
#include "tokenh_lib/object/AttributeTemplates.h"
#include "tokenh_lib/object/AttributeTypes.h"
#include "tokenh_lib/object/FactoryPkcsSessionKeyBase.h"
#include "tokenh_lib/object/PkcsBase.h"
#include "tokenh_lib/object/PkcsStorage.h"
