// Writes the example module that `make demo` optimises.
#include <cstdio>
#include <exception>

#include "testing/example_module.h"
#include "testing/xm_builder.h"

// The module is built in memory before the file is written; a wrong argument count or a thrown
// exception gives a message on stderr and exit code 1.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_example <path>\n");
    return 1;
  }
  try {
    slimtune::testing::WriteFile(argv[1], slimtune::testing::Build(slimtune::testing::ExampleModule()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_example: %s\n", e.what());
    return 1;
  }
  return 0;
}
