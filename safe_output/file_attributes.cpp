#include "safe_output/file_attributes.hpp"

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace grey {

namespace {

constexpr char access_list[] = "system.posix_acl_access";

bool is_security_label(const std::string& name) { return name.compare(0, 9, "security.") == 0; }

// One source of attributes: an open descriptor where the file can be opened
// at all, otherwise its name under this process's link to the directory, so
// that a file this user may write but not read still gives them.
struct attribute_source {
    int fd;  // set first, by read_extended_attributes
    std::string path;

    ssize_t list(char* names, std::size_t size) const {
        return fd >= 0 ? ::flistxattr(fd, names, size) : ::llistxattr(path.c_str(), names, size);
    }
    ssize_t get(const char* name, void* value, std::size_t size) const {
        return fd >= 0 ? ::fgetxattr(fd, name, value, size) : ::lgetxattr(path.c_str(), name, value, size);
    }
};

bool unsupported(int error) { return error == ENOTSUP || error == ENOSYS; }

// The whole of one growing list or value: asked for its size, then read, and
// asked again when it grew in between.
template <typename Read>
bool read_whole(std::string* into, Read read) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        ssize_t size = read(nullptr, 0);
        if (size < 0) return false;
        into->assign(static_cast<std::size_t>(size), '\0');
        ssize_t got = read(into->data(), into->size());
        if (got >= 0) {
            into->resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE) return false;
    }
    return false;
}

}  // namespace

bool read_extended_attributes(int directory, const std::string& name, std::vector<extended_attribute>* attributes) {
    attribute_source source;
    source.fd = ::openat(directory, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (source.fd < 0) source.path = "/proc/self/fd/" + std::to_string(directory) + "/" + name;
    std::string names;
    bool listed = read_whole(&names, [&](char* p, std::size_t n) { return source.list(p, n); });
    int error = errno;
    if (listed) {
        for (std::size_t k = 0; k < names.size(); k += std::strlen(names.c_str() + k) + 1) {
            extended_attribute attribute{names.c_str() + k, {}};
            if (!read_whole(&attribute.value, [&](char* p, std::size_t n) {
                    return source.get(attribute.name.c_str(), p, n);
                })) {
                // Gone since the list was made: nothing to carry.
                if (errno == ENODATA) continue;
                error = errno;
                listed = false;
                break;
            }
            attributes->push_back(std::move(attribute));
        }
    }
    if (source.fd >= 0) ::close(source.fd);
    if (!listed && unsupported(error)) return true;
    errno = error;
    return listed;
}

bool give_extended_attributes(int fd, const std::vector<extended_attribute>& attributes, const char** failed) {
    bool has_access_list = false;
    for (const extended_attribute& attribute : attributes) {
        if (attribute.name == access_list) has_access_list = true;
        if (::fsetxattr(fd, attribute.name.c_str(), attribute.value.data(), attribute.value.size(), 0) == 0) continue;
        if (is_security_label(attribute.name)) continue;
        *failed = attribute.name.c_str();
        return false;
    }
    if (!has_access_list && ::fremovexattr(fd, access_list) != 0 && errno != ENODATA && !unsupported(errno)) {
        *failed = access_list;
        return false;
    }
    return true;
}

}  // namespace grey
