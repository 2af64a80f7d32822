// The extended attributes of a file that is replaced, carried over to the
// file that replaces it: the access control list (system.posix_acl_access)
// and every other attribute, security labels included.
//
// They are read whole before the new file exists, so that giving them to it
// allocates nothing (a run that runs out of storage then leaves no temporary
// file). A file system without extended attributes has none to carry.
#pragma once

#include <string>
#include <vector>

namespace grey {

struct extended_attribute {
    std::string name;
    std::string value;
};

// The attributes of `name` in the open directory `directory`. False, with
// errno set, when they cannot be read; none is not a failure.
bool read_extended_attributes(int directory, const std::string& name, std::vector<extended_attribute>* attributes);

// Gives the file `fd` exactly these attributes. A security label ("security."
// names) that this user or this file system cannot set is left as the new
// file has it; any other attribute that cannot be set, the ACL above all,
// makes it fail, with errno set and *failed naming that attribute, since a
// file without its ACL may be open to users the old one kept out. An access
// control list that the new file took from its directory, where the old one
// had none, is removed.
bool give_extended_attributes(int fd, const std::vector<extended_attribute>& attributes, const char** failed);

}  // namespace grey
