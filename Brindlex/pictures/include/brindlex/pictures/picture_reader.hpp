#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <brindlex/picture-reader/picture_request.hpp>
#include <brindlex/runtime/test_access.hpp>

namespace brindlex {

// The one way the app reads a picture from outside: a player's artwork, an application's icon, a
// phone's mirror frames and tile pictures. None is decoded in the app's process. Each goes to the
// picture reader (brindlex-picture-reader, the program beside the app), which decodes it within
// the kernel's limits on its own address space and processor time and hands back only the small
// picture asked for: the app's memory never holds what a picture decodes to before it is shrunk,
// and no decoder's fault or endless loop reaches the app.
//
// The readers are kept running between pictures, so that a phone's mirror frame costs no process
// start, and started again when one ends or is ended. Pictures are decoded at once by at most
// `Limits::readers` of them, each on one processor; the others wait in one line, whose oldest
// picture is answered with none when it grows past `Limits::waiting`. A reader that has not
// answered by `Limits::deadline` is killed, and its picture answered with none. After `stop`,
// nothing waits for a reader: the pictures in progress and in line are answered with none at once.
class PictureReader {
  public:
    struct Limits {
        // How long a picture may take, from when its reader is given it; then the reader is
        // killed.
        std::chrono::milliseconds deadline;
        // The reader's own limits: its processor time per picture, and the room its address space
        // may grow by.
        std::chrono::seconds processorTime;
        std::size_t memoryMegabytes;
        int readers;                     // decoding at once, at most
        std::size_t waiting;             // in line, at most
        std::chrono::milliseconds idle;  // a reader given nothing for this long ends
    };

    // The limits the app runs with: 5 s for a picture, of which 3 of processor time (a 16-bit PNG
    // of 4096 pixels a side takes 1.5), in 384 MB; readers on all processors but one, and at most
    // four; 64 pictures in line; a minute of rest.
    static Limits standardLimits();

    // `program`: the reader's path (pictureReaderPath() in the app).
    explicit PictureReader(std::string program, Limits limits = standardLimits());
    // Stops, and waits for the threads that talk to the readers, which `stop` ends at once.
    ~PictureReader();
    PictureReader(const PictureReader&) = delete;
    PictureReader& operator=(const PictureReader&) = delete;

    using Done = std::function<void(PictureAnswer)>;

    // Returns at once; `done` runs once with the answer, on a thread of the reader's, or on the
    // calling thread for a picture answered with none because the reader has stopped or the line
    // is full. What `done` uses must outlive the reader, whose destruction waits for the last.
    void read(PictureRequest request, Done done);
    // Waits for the answer: not on the main thread, which would wait up to the deadline.
    PictureAnswer read(PictureRequest request);
    // Waits for the answers to all, decoded side by side by the readers there are.
    std::vector<PictureAnswer> read(std::vector<PictureRequest> requests);

    // From the app's quit on: what waits for a picture is answered with none at once, and the
    // readers are killed. Returns at once.
    void stop();

  private:
    friend struct TestAccess<PictureReader>;
    class Lane;
    struct State;

    // The readers running now, by process id.
    std::vector<pid_t> readerProcesses() const;

    std::unique_ptr<State> state_;
};

// The reader inside the running bundle: Helpers/brindlex-picture-reader; empty when the program's
// path cannot be read.
std::string pictureReaderPath();

}  // namespace brindlex
