#pragma once
// An object made in place in static storage and never destroyed: for what objects destroyed at
// exit (or when the library is unloaded) may still use. It takes no memory from the heap, so an
// unloaded library leaves nothing behind that leak checkers report, as long as the object itself
// keeps nothing on the heap once the library is idle; one that does is an UnloadDestroyed
// (UnloadDestroyed.h).
#include <new>
#include <utility>

template <typename T>
class NeverDestroyed {
public:
    template <typename... Args>
    explicit NeverDestroyed(Args&&... args) : m_object(new (m_storage) T(std::forward<Args>(args)...)) {}
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() { return *m_object; }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
    T* m_object;
};
