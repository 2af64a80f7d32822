// The small file helpers the tests and the fuzz targets share: a scratch
// directory per test, whole files in and out, directory listings, the PGM
// fixtures written inline, a FIFO fed by a child process, and what the
// reader makes of a file, told as one string.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "image/pgm.hpp"

namespace test {

// A fresh directory for one test, removed with everything in it afterwards.
struct scratch_directory {
    std::string path;
    scratch_directory() {
        char pattern[] = "/tmp/grey-test-XXXXXX";
        if (mkdtemp(pattern) == nullptr) std::abort();
        path = pattern;
    }
    ~scratch_directory() {
        std::string command = "chmod -R u+rwx '" + path + "' && rm -rf '" + path + "'";
        if (std::system(command.c_str()) != 0) std::perror("cleanup");
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

inline bool file_exists(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0;
}

// The names in a directory, "." and ".." left out, in sorted order.
inline std::vector<std::string> directory_entries(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Bytes from a list of small numbers, for raster fixtures written inline.
inline std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (int v : values) text.push_back(static_cast<char>(v));
    return text;
}

// A binary PGM file as the programs write it, with no comment lines.
inline std::string pgm(long nx, long ny, const std::string& raster) {
    return "P5 \n" + std::to_string(nx) + " " + std::to_string(ny) + " \n255\n" + raster;
}

// A FIFO at `path` that a child process opens and writes `content` into,
// then closes: its reader, in this process or another, sees a stream without
// a length that it cannot go back in. A reader that stops early costs the
// writer nothing (it ignores SIGPIPE). finish(), also on destruction, waits
// for the writer; should no reader have opened the FIFO, it opens it itself,
// so that the writer is never left waiting. The child makes system calls
// only, as a child of a process with threads must.
class fifo_feeder {
public:
    fifo_feeder(const std::string& path, std::string content) : path_(path), content_(std::move(content)) {
        if (mkfifo(path_.c_str(), 0600) != 0) return;
        writer_ = fork();
        if (writer_ != 0) return;
        signal(SIGPIPE, SIG_IGN);
        const int fd = open(path_.c_str(), O_WRONLY);
        for (std::size_t at = 0; fd >= 0 && at < content_.size();) {
            const ssize_t n = write(fd, content_.data() + at, content_.size() - at);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    fifo_feeder(const fifo_feeder&) = delete;
    fifo_feeder& operator=(const fifo_feeder&) = delete;
    ~fifo_feeder() { finish(); }

    // False where the FIFO or its writer could not be made.
    bool ready() const { return writer_ > 0; }

    void finish() {
        if (writer_ <= 0) return;
        while (waitpid(writer_, nullptr, WNOHANG) == 0) {
            const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            usleep(1000);
        }
        writer_ = -1;
    }

private:
    std::string path_, content_;
    pid_t writer_ = -1;
};

// "read WxH " and the samples in file order as bytes, as the reader makes
// them of the file, or the reason it gives for refusing it. A maximum other
// than 255 is shown after the sizes ("read WxH maxval M "), and above 255 each
// sample is two bytes, the most significant first, as in the file. A sample
// that is no whole number 0..M is named instead, so that no outcome can hide
// one.
template <typename T>
std::string read_outcome_as(const std::string& path) {
    grey::image_matrix<T> u = nullptr;
    long nx = 0, ny = 0, maxval = 0;
    std::string why;
    if (!grey::read_pgm(path, &u, &nx, &ny, &maxval, &why)) return why;
    std::string outcome = "read " + std::to_string(nx) + "x" + std::to_string(ny) + " ";
    if (maxval != 255) outcome += "maxval " + std::to_string(maxval) + " ";
    for (long j = 1; j <= ny; ++j)
        for (long i = 1; i <= nx; ++i) {
            const T v = u[i][j];
            if (!(v >= 0 && v <= static_cast<T>(maxval) && v == static_cast<T>(static_cast<long>(v)))) {
                outcome = "the sample at column " + std::to_string(i) + ", row " + std::to_string(j) + " is " +
                          std::to_string(v);
                grey::disalloc_matrix(u, nx + 2, ny + 2);
                return outcome;
            }
            const long k = static_cast<long>(v);
            if (maxval > 255) outcome.push_back(static_cast<char>(k >> 8));
            outcome.push_back(static_cast<char>(k & 0xff));
        }
    grey::disalloc_matrix(u, nx + 2, ny + 2);
    return outcome;
}

// Both element types must make the same of a file; where they do not, the
// outcome shows both.
inline std::string both_outcomes(const std::string& as_float, const std::string& as_double) {
    return as_float == as_double ? as_float : "as float: " + as_float + "; as double: " + as_double;
}

inline std::string read_outcome(const std::string& path) {
    return both_outcomes(read_outcome_as<float>(path), read_outcome_as<double>(path));
}

// `content` as a regular file, and sent through a FIFO, once for each
// element type; or as a file for one type, where the types' storage differs.
template <typename T>
std::string read_outcome_of_file_as(const std::string& content) {
    scratch_directory dir;
    write_file(dir / "in.pgm", content);
    return read_outcome_as<T>(dir / "in.pgm");
}

inline std::string read_outcome_of_file(const std::string& content) {
    scratch_directory dir;
    write_file(dir / "in.pgm", content);
    return read_outcome(dir / "in.pgm");
}

template <typename T>
std::string read_outcome_through_fifo_as(const std::string& content) {
    scratch_directory dir;
    fifo_feeder feeder(dir / "in.fifo", content);
    if (!feeder.ready()) return "no fifo";
    return read_outcome_as<T>(dir / "in.fifo");
}

inline std::string read_outcome_through_fifo(const std::string& content) {
    return both_outcomes(read_outcome_through_fifo_as<float>(content), read_outcome_through_fifo_as<double>(content));
}

// The outcome of a file that reads as nx x ny with this raster, at this
// maximum.
inline std::string read_as(long nx, long ny, const std::string& raster, long maxval = 255) {
    return "read " + std::to_string(nx) + "x" + std::to_string(ny) + " " +
           (maxval == 255 ? "" : "maxval " + std::to_string(maxval) + " ") + raster;
}

inline bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace test
