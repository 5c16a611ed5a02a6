/*
 * Carries either a result or an error as a return value, stored in a variant with the result at
 * index 0 and the error at index 1. Functions return a plain value for success and wrap a failure
 * in unexpected, which picks the error side. Callers test the object first and then use the
 * unchecked accessors, or call value(), which throws on an error.
 */
#pragma once

// A subset of C++23's std::expected, for as long as the project builds as C++20.
// Same names and semantics, so that switching to <expected> is a search and replace.

#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vesk {

// Marks a value as an error, so that construction stays unambiguous even when the result and error
// types are the same.
template <class E>
class unexpected {
  public:
    template <class Err = E>
    requires std::is_constructible_v<E, Err>
    constexpr explicit unexpected(Err&& e) : error_(std::forward<Err>(e)) {}

    constexpr const E& error() const& noexcept { return error_; }
    constexpr E& error() & noexcept { return error_; }
    constexpr E&& error() && noexcept { return std::move(error_); }

    friend bool operator==(const unexpected&, const unexpected&) = default;

  private:
    E error_;
};

// Lets the error type be deduced: unexpected(ClientError::timeout()) becomes
// unexpected<ClientError>.
template <class E>
unexpected(E) -> unexpected<E>;

// Thrown by value() on an expected that holds an error.
class bad_expected_access : public std::exception {
  public:
    const char* what() const noexcept override { return "bad expected access"; }
};

// With nodiscard, a caller that ignores a returned result gets a warning.
template <class T, class E>
class [[nodiscard]] expected {
  public:
    using value_type = T;
    using error_type = E;

    // Selects the alternative by index, not by type, so T and E may be the same type.
    constexpr expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}

    // Implicit, so a function can return a bare T. The exclusions keep this template from taking
    // over copies, moves and the in_place form.
    template <class U = T>
    requires(!std::is_same_v<std::remove_cvref_t<U>, expected> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::in_place_t> &&
             std::is_constructible_v<T, U>) constexpr expected(U&& v)
        : v_(std::in_place_index<0>, std::forward<U>(v)) {}

    // G may differ from E as long as E can be constructed from it.
    template <class G>
    constexpr expected(const unexpected<G>& e) : v_(std::in_place_index<1>, e.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& e) : v_(std::in_place_index<1>, std::move(e).error()) {}

    template <class... Args>
    constexpr explicit expected(std::in_place_t, Args&&... args)
        : v_(std::in_place_index<0>, std::forward<Args>(args)...) {}

    constexpr bool has_value() const noexcept { return v_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    // Requires has_value(). On an error get_if yields null, and dereferencing that is undefined
    // behaviour.
    constexpr const T& operator*() const& noexcept { return *std::get_if<0>(&v_); }
    constexpr T& operator*() & noexcept { return *std::get_if<0>(&v_); }
    constexpr T&& operator*() && noexcept { return std::move(*std::get_if<0>(&v_)); }
    constexpr const T* operator->() const noexcept { return std::get_if<0>(&v_); }
    constexpr T* operator->() noexcept { return std::get_if<0>(&v_); }

    // The checked access. The exception does not carry the stored error.
    constexpr const T& value() const& { return has_value() ? **this : throw bad_expected_access(); }
    constexpr T& value() & { return has_value() ? **this : throw bad_expected_access(); }
    constexpr T&& value() && {
        return has_value() ? std::move(**this) : throw bad_expected_access();
    }

    // Requires an error to be present; calling it on a success dereferences null.
    constexpr const E& error() const& noexcept { return *std::get_if<1>(&v_); }
    constexpr E& error() & noexcept { return *std::get_if<1>(&v_); }
    constexpr E&& error() && noexcept { return std::move(*std::get_if<1>(&v_)); }

    template <class U>
    constexpr T value_or(U&& fallback) const& {
        // The result is a copy, and the fallback argument is evaluated by the caller even when it
        // is not needed.
        return has_value() ? **this : static_cast<T>(std::forward<U>(fallback));
    }

    // Compares the side first and then the content, so a result never equals an error, even when
    // both hold the same value.
    friend bool operator==(const expected&, const expected&) = default;

  private:
    std::variant<T, E> v_;
};

// Success has no value to hold here, so monostate fills index 0 and the error keeps index 1.
template <class E>
class [[nodiscard]] expected<void, E> {
  public:
    using value_type = void;
    using error_type = E;

    // A default-constructed object means success, because a variant starts with its first
    // alternative.
    constexpr expected() noexcept = default;
    template <class G>
    constexpr expected(const unexpected<G>& e) : error_(std::in_place_index<1>, e.error()) {}
    template <class G>
    constexpr expected(unexpected<G>&& e) : error_(std::in_place_index<1>, std::move(e).error()) {}

    constexpr bool has_value() const noexcept { return error_.index() == 0; }
    constexpr explicit operator bool() const noexcept { return has_value(); }
    constexpr void value() const {
        if (!has_value())
            throw bad_expected_access();
    }

    constexpr const E& error() const& noexcept { return *std::get_if<1>(&error_); }
    constexpr E& error() & noexcept { return *std::get_if<1>(&error_); }
    constexpr E&& error() && noexcept { return std::move(*std::get_if<1>(&error_)); }

    friend bool operator==(const expected&, const expected&) = default;

  private:
    std::variant<std::monostate, E> error_;
};

}  // namespace vesk
