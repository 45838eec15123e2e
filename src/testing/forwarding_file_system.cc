/*
 * Unwraps a copy source one forwarding layer deep, going by its dynamic type, and hands files out
 * unchanged by default.
 */
#include "testing/forwarding_file_system.h"

namespace slimtune::testing {

platform::File& ForwardingFile::Unwrapped(platform::File& file) {
  auto* forwarding = dynamic_cast<ForwardingFile*>(&file);
  return forwarding != nullptr ? forwarding->inner() : file;
}

// owned_ is declared before inner_, so it is already filled when inner_ binds to it.
ForwardingFileSystem::ForwardingFileSystem()
    : owned_(std::make_unique<platform::RealFileSystem>()), inner_(*owned_) {}

std::unique_ptr<platform::File> ForwardingFileSystem::Wrap(std::unique_ptr<platform::File> file,
                                                           const std::string& path) {
  (void)path;
  return file;
}

}  // namespace slimtune::testing
