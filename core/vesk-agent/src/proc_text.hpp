#pragma once

// Walking the text files of /proc and /sys, which every system reader parses.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace vesk::agent {

// Walks a text line by line; the last line need not end with a newline.
class Lines {
  public:
    explicit Lines(std::string_view text) : rest_(text) {}

    bool next(std::string_view& line) {
        if (rest_.empty()) {
            return false;
        }
        const auto end = rest_.find('\n');
        line = rest_.substr(0, end);
        rest_ = end == std::string_view::npos ? std::string_view() : rest_.substr(end + 1);
        return true;
    }

  private:
    std::string_view rest_;
};

inline bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Walks the blank-separated words of a line.
class Words {
  public:
    explicit Words(std::string_view line) : rest_(line) {}

    bool next(std::string_view& word) {
        std::size_t i = 0;
        while (i < rest_.size() && is_blank(rest_[i])) {
            ++i;
        }
        if (i == rest_.size()) {
            return false;
        }
        std::size_t j = i;
        while (j < rest_.size() && !is_blank(rest_[j])) {
            ++j;
        }
        word = rest_.substr(i, j - i);
        rest_ = rest_.substr(j);
        return true;
    }

  private:
    std::string_view rest_;
};

inline std::optional<std::uint64_t> parse_u64(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

inline std::optional<double> parse_f64(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// Reads up to N numbers from the next words into `fields` and tells how many there were; nothing
// when a word that it reads is not a number.
template <std::size_t N>
std::optional<std::size_t> read_numbers(Words& words, std::uint64_t (&fields)[N]) {
    std::size_t count = 0;
    std::string_view word;
    while (count < N && words.next(word)) {
        const auto value = parse_u64(word);
        if (!value) {
            return std::nullopt;
        }
        fields[count++] = *value;
    }
    return count;
}

inline std::uint64_t minus_or_zero(std::uint64_t now, std::uint64_t before) {
    return now > before ? now - before : 0;
}

}  // namespace vesk::agent
