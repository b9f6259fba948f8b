// sinken.dll: decompresses gzip files the way "gzip -d -f FILE.gz" does. Each FILE.gz is replaced
// by FILE (overwritten if present); a file that fails to decode is left untouched.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sinken/gunzip.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitError = 1;

int usage(const char* reason) {
  std::fprintf(stderr, "sinken.dll: %s\nusage: sinken.dll -d [-f] FILE.gz...\n", reason);
  return ExitError;
}

}  // namespace

int main(int argc, char** argv) {
  bool decompress = false;
  bool optionsEnded = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      files.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--decompress") {
      decompress = true;
    } else if (arg == "--force") {
      // Replacing an existing output is what this decoder always does.
    } else {
      for (const char flag : arg.substr(1)) {
        if (flag == 'd') {
          decompress = true;
        } else if (flag != 'f') {
          return usage("unknown option");
        }
      }
    }
  }
  if (!decompress) return usage("only decompression (-d) is supported");
  if (files.empty()) return usage("no file given");
  int status = ExitOk;
  for (const std::string& file : files) {
    if (const std::string failure = quillix::sinken::gunzipFile(file); !failure.empty()) {
      std::fprintf(stderr, "sinken.dll: %s\n", failure.c_str());
      status = ExitError;
    }
  }
  return status;
}
