// quillmere-assemble LAUNCHER SCRIPT PACKAGE OUTPUT: writes the installer file.
#include <stdio.h>
#include <string.h>

#include "container_writer.h"

namespace {

constexpr char kUsage[] =
    "usage: quillmere-assemble LAUNCHER SCRIPT PACKAGE OUTPUT\n"
    "Writes OUTPUT as an installer file: the LAUNCHER executable, the install\n"
    "SCRIPT and the PACKAGE, followed by the container trailer. SCRIPT and\n"
    "PACKAGE must not be empty.\n";

// Distinct from kFailureStatus, so a calling script can tell a wrong command line from a container
// that could not be written.
constexpr int kUsageStatus = 2;
constexpr int kFailureStatus = 1;

}  // namespace

int main(int argc, char** argv) {
  // Help that was asked for goes to standard output with status 0; the same text after a mistake
  // goes to standard error.
  if (argc == 2 &&
      (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0)) {
    fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 5) {
    fputs(kUsage, stderr);
    return kUsageStatus;
  }
  // Catches an empty argument, such as a quoted but unset shell variable, before any file is
  // touched.
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '\0') {
      fputs(kUsage, stderr);
      return kUsageStatus;
    }
  }

  const quillmere::Status written = quillmere::installer::write_container(
      {.launcher = argv[1], .script = argv[2], .package = argv[3]}, argv[4]);
  if (!written.ok()) {
    fprintf(stderr, "quillmere-assemble: %s\n", written.error().c_str());
    return kFailureStatus;
  }
  return 0;
}
