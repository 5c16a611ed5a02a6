#pragma once

#include <string>

#include <boost/system/error_code.hpp>

namespace vesk::transport {

// Every failure of the transport: an operating-system error, or one of the two that the
// transport makes itself.
class IoError {
  public:
    enum class Kind { Os, TimedOut, InvalidInput };

    static IoError os(const boost::system::error_code& code) { return IoError(Kind::Os, code); }
    // The one deadline of a connect passed.
    static IoError connect_timeout() { return IoError(Kind::TimedOut, {}); }
    // The host resolved to no address at all.
    static IoError unresolved() { return IoError(Kind::InvalidInput, {}); }

    Kind kind() const { return kind_; }
    // The operating system's error; empty for the two failures made here.
    const boost::system::error_code& code() const { return code_; }
    std::string message() const;

    friend bool operator==(const IoError&, const IoError&) = default;

  private:
    IoError(Kind kind, const boost::system::error_code& code) : kind_(kind), code_(code) {}

    Kind kind_;
    boost::system::error_code code_;
};

}  // namespace vesk::transport
