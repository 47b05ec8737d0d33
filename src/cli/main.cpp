// tallowmere-cli: the recovery engines without a window, for scripts and headless machines.
#include <cstdio>
#include <cstring>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "Usage: tallowmere-cli COMMAND [OPTIONS]\n"
    "\n"
    "Finds deleted and lost files on memory cards, USB sticks and disk images, and copies them to a\n"
    "safe folder. Sources (devices, partitions, image files) are only ever read.\n"
    "\n"
    "Options:\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string_view command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("tallowmere-cli %s\n", TALLOWMERE_VERSION);
    return 0;
  }
  std::fprintf(stderr, "tallowmere-cli: unknown command '%s' (see --help)\n", argv[1]);
  return 2;
}
