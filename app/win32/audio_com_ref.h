// An owning reference to a COM interface: releases it once, when it goes.
#pragma once

#include <unknwn.h>

namespace sonvane {

template <typename T> class ComRef {
  public:
    ComRef() = default;
    // Takes over a reference the caller already holds.
    explicit ComRef(T *adopted) : p_(adopted) {}
    ComRef(const ComRef &other) : p_(other.p_) {
        if (p_) p_->AddRef();
    }
    ComRef(ComRef &&other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    ComRef &operator=(ComRef other) noexcept {
        T *old = p_;
        p_ = other.p_;
        other.p_ = old;
        return *this;
    }
    ~ComRef() { reset(); }

    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }
    T *get() const { return p_; }
    T *operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: drops what is held and hands out the slot.
    T **put() {
        reset();
        return &p_;
    }
    void **putVoid() { return reinterpret_cast<void **>(put()); }

  private:
    T *p_ = nullptr;
};

} // namespace sonvane
