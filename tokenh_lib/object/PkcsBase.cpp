/*
 * Holds an object's parts behind smart pointers and forwards each persistence call to the matching
 * step of the storage record. Each call answers 0 when that step is absent. The debug pair writes
 * the list's encoding to a file and reads it back.
 */
#include "tokenh_lib/object/PkcsBase.h"

#include <cstdio>
#include <vector>

#include "tokenh_lib/object/AttributeContent.h"
#include "tokenh_lib/object/AttributeList.h"
#include "tokenh_lib/object/FactoryPkcsSessionKeyBase.h"
#include "tokenh_lib/object/PkcsStorage.h"
#include "tokenh_lib/object/Property.h"
#include "util/HelpEnumFile.h"
#include "util/TextException.h"

CPkcsBase::CPkcsBase() = default;

CPkcsBase::~CPkcsBase() = default;

void CPkcsBase::PrintDebugInfo() const {
    if (m_attrs) m_attrs->Trace();
}

CPkcsBase* CPkcsBase::Clone() { throw CTextException("not implement"); }

PropertyBase* CPkcsBase::GetProperty() { throw CTextException("not implement"); }

// The earlier list is released; it stays alive only while a clone made by ShareParts still holds
// it.
void CPkcsBase::SetAttributeList(CAttributeList* list) { m_attrs.reset(list); }

void CPkcsBase::SetStorage(CPkcsStorage* storage) { m_storage.reset(storage); }

void CPkcsBase::SetSessionKeyFactory(FactoryPkcsSessionKeyBase* factory) { m_sessionKeyFactory.reset(factory); }

void CPkcsBase::SetContentFilter(CAttributeCopyToContent* filter) { m_filter.reset(filter); }

// The session-key factory is not shared, so the clone keeps its own factory or none.
void CPkcsBase::ShareParts(const CPkcsBase& from) {
    m_attrs = from.m_attrs;
    m_storage = from.m_storage;
    m_filter = from.m_filter;
}

// With the generic steps installed, this reaches the load step, which runs attribute load and then
// value load.
uint32_t CPkcsBase::Load() { return m_storage && m_storage->load ? m_storage->load->Load() : 0; }

uint32_t CPkcsBase::Save() { return m_storage && m_storage->save ? m_storage->save->Save() : 0; }

uint32_t CPkcsBase::Delete() { return m_storage && m_storage->del ? m_storage->del->Delete() : 0; }

uint32_t CPkcsBase::Verify() { return m_storage && m_storage->verify ? m_storage->verify->Verify() : 0; }

uint32_t CPkcsBase::DebugAttrSave(const char* path) const {
    constexpr uint32_t kFileError = 5;
    std::vector<unsigned char> content;
    // A null filter is passed, and any nonzero encoding result is reported as 5.
    if (!path || !m_attrs || m_attrs->CopyObjectToContent(nullptr, content) != 0) return kFileError;
    FILE* f = std::fopen(path, "wb");
    if (!f) return kFileError;
    const bool written = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    // The close is checked as well, since buffered data can fail to reach the file only at close.
    const bool closed = std::fclose(f) == 0;
    return written && closed ? 0 : kFileError;
}

uint32_t CPkcsBase::DebugAttrLoad(const char* path) {
    constexpr uint32_t kFileError = 5;
    if (!path || !m_attrs) return kFileError;
    std::vector<unsigned char> content;
    if (HelpEnumFile::LoadFileContent(path, content) != 0) return kFileError;
    // The arrow calls the list's own reset, not the shared pointer's, so every clone sharing the
    // list sees it cleared and then refilled. The paste result is returned as it stands.
    m_attrs->reset();
    return m_attrs->PasteObjectFromContent(content);
}
