#pragma once

// The pull reader under json::parse and the typed decoders. Failures are thrown as json::Error and
// caught by the public entry points, which turn them into results.

#include <bitset>
#include <cstddef>
#include <string>
#include <string_view>

#include <vesk/proto/json.hpp>

namespace vesk::proto::json {

class Reader {
  public:
    explicit Reader(std::string_view text, std::size_t start = 0) : text_(text), pos_(start) {}

    // Skips white space and returns the next byte without taking it, or '\0' at the end.
    char peek();
    std::size_t offset() const { return pos_; }

    // A whole value, nested containers included.
    Value read_value();
    // A string value (the next byte must be '"').
    std::string read_string();

    // Containers read member by member. begin_* takes the opening bracket and counts one level of
    // nesting; next_* returns false after taking the closing bracket, which ends that level.
    void begin_object();
    bool next_key(std::string& key);
    void expect_colon();  // between a key and its value
    void begin_array();
    bool next_element();

    // Fails unless only white space remains.
    void expect_end();

    // Failures at the reader's position: at() names the last byte taken, at_next() the next one.
    [[noreturn]] void fail_at(std::string text) const;
    [[noreturn]] void fail_at_next(std::string text) const;
    Error error_at(std::size_t offset, std::string text) const;

  private:
    void enter();  // one more level of nesting, refused beyond MAX_DEPTH
    Value read_number();
    void read_string_into(std::string& out);
    void read_literal(std::string_view rest);

    std::string_view text_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::bitset<MAX_DEPTH + 1> first_;  // per level: no member or element read yet
};

}  // namespace vesk::proto::json
