// The small file helpers the tests and the fuzz targets share: a scratch
// directory per test, whole files in and out, directory listings, and the
// PGM fixtures written inline.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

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

inline bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace test
