// abend_capture.h - what the tests and the fuzz targets of code built on the text layer share:
// abnormal ends turned into exceptions, standard input fed from a string, standard output and
// error captured.
#pragma once

#include "textio.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <utility>

namespace textio::testing {

// Thrown by the capturing handler: the exit status and the report the run would have ended with
// (status, report).
struct AbendThrown : std::exception, textio::Abend {
    explicit AbendThrown(textio::Abend a) : textio::Abend(std::move(a)) {}
    const char* what() const noexcept override { return report.c_str(); }
};

// The handler that hands control back: installed for a scope by AbendCapture, or for the whole
// process by a fuzz target.
[[noreturn]] inline void throwing_handler(const textio::Abend& a) { throw AbendThrown(a); }

// While alive, every abnormal end (input error report, open error, stop, ...) throws AbendThrown
// instead of ending the process.  Restores the previous handler when destroyed.
class AbendCapture {
public:
    AbendCapture() : prev_(textio::set_abend_handler(&throwing_handler)) {}
    ~AbendCapture() { textio::set_abend_handler(prev_); }
    AbendCapture(const AbendCapture&) = delete;
    AbendCapture& operator=(const AbendCapture&) = delete;

private:
    textio::AbendHandler prev_;
};

// Runs `f`, which must end abnormally, and returns how it ended.  Throws std::logic_error (a test
// failure under GoogleTest) when `f` returns normally.
template <class F>
textio::Abend expect_abend(F&& f) {
    AbendCapture guard;
    try {
        std::forward<F>(f)();
    } catch (const AbendThrown& e) {
        return e;
    }
    throw std::logic_error("expected an abnormal end, but the code returned normally");
}

// While alive, unit 5 (standard input) reads `text`; afterwards it reads an empty input.
class StdinFeed {
public:
    explicit StdinFeed(const std::string& text) {
        char name[] = "/tmp/tio_stdin_XXXXXX";
        int fd = ::mkstemp(name);
        if (fd < 0) throw std::runtime_error("cannot create the input file");
        path_ = name;
        std::size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        if (!std::freopen(path_.c_str(), "r", stdin)) throw std::runtime_error("cannot feed stdin");
    }
    ~StdinFeed() {
        (void)std::freopen("/dev/null", "r", stdin);
        ::unlink(path_.c_str());
    }
    StdinFeed(const StdinFeed&) = delete;
    StdinFeed& operator=(const StdinFeed&) = delete;

private:
    std::string path_;
};

// Captures what is written to file descriptor 1 or 2 (units 6 and 0) while alive; text() flushes
// the layer and returns everything captured so far.
class OutputCapture {
public:
    explicit OutputCapture(int fd) : fd_(fd) {
        textio::flush_all();
        std::fflush(nullptr);
        char name[] = "/tmp/tio_out_XXXXXX";
        tmp_ = ::mkstemp(name);
        if (tmp_ < 0) throw std::runtime_error("cannot create the capture file");
        ::unlink(name);
        saved_ = ::dup(fd_);
        ::dup2(tmp_, fd_);
    }
    ~OutputCapture() {
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
        ::close(tmp_);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    std::string text() const {
        textio::flush_all();
        std::fflush(nullptr);
        std::string out;
        char buf[4096];
        off_t at = 0;
        for (;;) {
            ssize_t n = ::pread(tmp_, buf, sizeof buf, at);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
        return out;
    }

private:
    int fd_, tmp_ = -1, saved_ = -1;
};

}  // namespace textio::testing
