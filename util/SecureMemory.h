#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Wiping and constant-time comparison for PINs, keys and decrypted key material.
void SecureWipe(void* p, size_t n);
bool ConstantTimeEqual(const void* a, const void* b, size_t n);

// Test builds watch every wipe through this hook: the observer sees the bytes just before they
// are cleared. The library itself never sets one. Set it while no other thread wipes.
using SecureWipeObserver = void (*)(const void* p, size_t n);
void SetSecureWipeObserver(SecureWipeObserver observer);

// A byte vector that wipes its bytes when it is released or reassigned.
class SecureBytes {
public:
    SecureBytes() = default;
    explicit SecureBytes(size_t n) : m_v(n) {}
    SecureBytes(const uint8_t* p, size_t n) : m_v(p, p + n) {}
    SecureBytes(const SecureBytes&) = default;
    SecureBytes(SecureBytes&& o) noexcept : m_v(std::move(o.m_v)) {}
    SecureBytes& operator=(const SecureBytes& o) {
        if (this != &o) {
            clear();
            m_v = o.m_v;
        }
        return *this;
    }
    SecureBytes& operator=(SecureBytes&& o) noexcept {
        if (this != &o) {
            clear();
            m_v = std::move(o.m_v);
        }
        return *this;
    }
    ~SecureBytes() { clear(); }

    void clear() {
        SecureWipe(m_v.data(), m_v.capacity());
        m_v.clear();
    }
    // Grows by wiping and reallocating so that no copy of the bytes is left behind.
    void assign(const uint8_t* p, size_t n) {
        clear();
        m_v.reserve(n);
        m_v.assign(p, p + n);
    }
    void append(const uint8_t* p, size_t n) {
        if (m_v.size() + n > m_v.capacity()) {
            std::vector<uint8_t> bigger;
            bigger.reserve((m_v.size() + n) * 2);
            bigger.assign(m_v.begin(), m_v.end());
            clear();
            m_v.swap(bigger);
        }
        m_v.insert(m_v.end(), p, p + n);
    }
    void resize(size_t n) {
        if (n > m_v.capacity()) {
            std::vector<uint8_t> bigger;
            bigger.reserve(n);
            bigger.assign(m_v.begin(), m_v.end());
            clear();
            m_v.swap(bigger);
        }
        m_v.resize(n);
    }
    uint8_t* data() { return m_v.data(); }
    const uint8_t* data() const { return m_v.data(); }
    size_t size() const { return m_v.size(); }
    bool empty() const { return m_v.empty(); }
    uint8_t& operator[](size_t i) { return m_v[i]; }
    const uint8_t& operator[](size_t i) const { return m_v[i]; }

private:
    std::vector<uint8_t> m_v;
};
