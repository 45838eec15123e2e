// POSIX ACLs as Linux keeps them, in the extended attributes "system.posix_acl_access" (a
// file's) and "system.posix_acl_default" (what a folder gives the files made in it), so that
// tests set and read them without the acl tools.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace slimtune::testing {

inline constexpr char kAccessAcl[] = "system.posix_acl_access";
inline constexpr char kDefaultAcl[] = "system.posix_acl_default";

struct AclEntry {
  enum Tag : unsigned {
    kOwner = 0x01,
    kUser = 0x02,
    kOwningGroup = 0x04,
    kGroup = 0x08,
    kMask = 0x10,
    kOthers = 0x20
  };
  Tag tag;
  unsigned permissions;  // 4 read, 2 write, 1 execute
  unsigned id = ~0u;     // the user or group of kUser and kGroup entries
};

// The attribute's value for `entries`, which must be in the order above (by tag, then id).
std::string AclValue(const std::vector<AclEntry>& entries);

// owner rw, the user `user` rw, the owning group r, mask rw, others nothing: what
// `setfacl -d -m u:<user>:rw` leaves on a folder of mode 0740.
std::string UserMayReadAndWrite(unsigned user);

// Gives the folder `directory` that default ACL. Empty when done, else why not (the file system
// takes no ACLs, say).
std::string SetDefaultAcl(const std::string& directory, const std::string& value);

// The value of the attribute `name` of `path` (not followed if a link); nullopt when it has none.
std::optional<std::string> Attribute(const std::string& path, const std::string& name);

}  // namespace slimtune::testing
