/*
 * Builds the binary value of a POSIX ACL attribute, and sets and reads such attributes through the
 * xattr calls.
 */
#include "testing/acl.h"

#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace slimtune::testing {

std::string AclValue(const std::vector<AclEntry>& entries) {
  std::string value;
  // Low byte first on every host: 0x0102 is stored as 02 01.
  auto put16 = [&](unsigned v) {
    value.push_back(static_cast<char>(v & 0xFF));
    value.push_back(static_cast<char>((v >> 8) & 0xFF));
  };
  auto put32 = [&](unsigned v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  put32(2);  // the format's version
  // Eight bytes an entry after the four of the version, so five entries make 44 bytes.
  for (const AclEntry& entry : entries) {
    put16(entry.tag);
    put16(entry.permissions);
    put32(entry.id);
  }
  return value;
}

std::string UserMayReadAndWrite(unsigned user) {
  return AclValue({{AclEntry::kOwner, 6},
                   {AclEntry::kUser, 6, user},
                   {AclEntry::kOwningGroup, 4},
                   {AclEntry::kMask, 6},
                   {AclEntry::kOthers, 0}});
}

std::string SetDefaultAcl(const std::string& directory, const std::string& value) {
  if (setxattr(directory.c_str(), kDefaultAcl, value.data(), value.size(), 0) == 0) return "";
  return std::string("can't give ") + directory + " a default ACL: " + std::strerror(errno);
}

std::optional<std::string> Attribute(const std::string& path, const std::string& name) {
  // A value longer than this also gives nullopt, as lgetxattr then fails with ERANGE.
  char value[4096];
  const ssize_t size = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
  if (size < 0) return std::nullopt;
  // Built with its length, since the value may hold zero bytes.
  return std::string(value, static_cast<std::size_t>(size));
}

}  // namespace slimtune::testing
