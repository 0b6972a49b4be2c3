#include "linux/KeyCriticalSection.h"

CKeyCriticalSection::CKeyCriticalSection() { Init(); }

void CKeyCriticalSection::Init() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CKeyCriticalSection::~CKeyCriticalSection() { pthread_mutex_destroy(&m_mutex); }

int CKeyCriticalSection::Lock() { return pthread_mutex_lock(&m_mutex); }

int CKeyCriticalSection::Unlock() { return pthread_mutex_unlock(&m_mutex); }

void CKeyCriticalSection::ResetInForkedChild() { Init(); }
