#pragma once

// The core objects that cross the interface as handles. A handle is the object's address and owns
// one counted reference; the count lives in the object, so that a handle alone finds it.

#include <atomic>
#include <cstdint>
#include <utility>

namespace vesk_ffi {

class Object {
  public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

  protected:
    Object() = default;
    virtual ~Object() = default;

  private:
    template <class T>
    friend class Ref;

    // A count past what a signed 64-bit number holds ends the process.
    void retain() noexcept;
    // The last drop destroys the object on the calling thread.
    void drop() noexcept;

    std::atomic<std::uint64_t> refs_{1};
};

// One counted reference to a core object.
template <class T>
class Ref {
  public:
    Ref() = default;

    // A new object, and its first reference.
    template <class... Args>
    static Ref make(Args&&... args) {
        return Ref(new T(std::forward<Args>(args)...));
    }

    // Takes over the reference that `handle` owns.
    static Ref adopt(std::uint64_t handle) noexcept { return Ref(reinterpret_cast<T*>(handle)); }

    // One more reference for the object behind `handle`; the same handle stands for it.
    static std::uint64_t clone_handle(std::uint64_t handle) noexcept {
        static_cast<Object*>(reinterpret_cast<T*>(handle))->retain();
        return handle;
    }

    Ref(const Ref& other) noexcept : object_(other.object_) {
        if (object_ != nullptr) {
            static_cast<Object*>(object_)->retain();
        }
    }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() {
        if (object_ != nullptr) {
            static_cast<Object*>(object_)->drop();
        }
    }

    // Gives this reference to a handle for the app.
    std::uint64_t into_handle() && noexcept {
        return reinterpret_cast<std::uint64_t>(std::exchange(object_, nullptr));
    }

    T* get() const noexcept { return object_; }
    T* operator->() const noexcept { return object_; }
    T& operator*() const noexcept { return *object_; }

  private:
    explicit Ref(T* object) noexcept : object_(object) {}

    T* object_ = nullptr;
};

}  // namespace vesk_ffi
