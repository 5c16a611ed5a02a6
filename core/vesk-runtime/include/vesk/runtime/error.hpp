#pragma once

#include <string>

namespace vesk::runtime {

// Why the runtime could not do what was asked: start its threads or finish a blocking job.
class RuntimeError {
  public:
    enum class Kind {
        thread_start,   // the system refused a new thread; the text is the system's
        job_failed,     // a blocking job ended with an exception
        job_cancelled,  // a blocking job was dropped before it ran (the runtime stopped)
    };

    static RuntimeError thread_start(std::string system_text);
    static RuntimeError job_failed(std::string what);
    static RuntimeError job_cancelled();

    Kind kind() const { return kind_; }
    std::string message() const;

    friend bool operator==(const RuntimeError&, const RuntimeError&) = default;

  private:
    RuntimeError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

}  // namespace vesk::runtime
