// quillix-cli: the headless front end. It runs the same capture, detection and download code as
// the desktop program, without windows.
#include <algorithm>
#include <array>
#include <cstdio>
#include <span>
#include <string_view>

#include "capture/detection_table.h"
#include "platform/sys/capabilities.h"
#include "platform/sys/secure_environment.h"
#include "tools/quillix-cli/commands.h"

namespace quillix::cli {
namespace {

struct Command {
  std::string_view name;
  int (*run)(std::span<char*> args);
};

constexpr std::array<Command, 4> commands = {{
    {"detect", runDetect},
    {"fetch", runFetch},
    {"convert", runConvert},
    {"run", runRun},
}};

constexpr const char* HelpText =
    "Usage: quillix-cli COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  detect [--tls-keys KEYFILE] FILE...\n"
    "                   Feed every frame of pcap or pcapng capture files, in file order, through the\n"
    "                   packet scanner and print each committed detection as one JSON object per line.\n"
    "                   HTTPS requests, over TCP or QUIC, are read with the TLS secrets of KEYFILE (a\n"
    "                   key log as programs write it where SSLKEYLOGFILE points) or of the capture's\n"
    "                   own Decryption Secrets Blocks; counts of the TLS connections followed, and of\n"
    "                   the QUIC connections read and not read, go to stderr.\n"
    "  detect --live [--stats] [--tls-keys KEYFILE]\n"
    "                   Capture on every device that is up, as the desktop program does, and print\n"
    "                   detections as they are committed, until SIGINT or SIGTERM. Needs root or the\n"
    "                   capture capabilities (the installed program, for members of group quillix),\n"
    "                   which it gives up once the devices are open. --stats prints each device's\n"
    "                   received and dropped frames on stderr at the end, and the TLS counts when a\n"
    "                   key log was used. KEYFILE is read as it grows.\n"
    "  fetch URL [--name NAME] [--format N] [--folder N|DIR] [--no-conversion] [--keep-flv]\n"
    "                   Offer an http://, https:// or rtmp:// URL as a detected video, accept it with the\n"
    "                   given name (default name), format (0 to 25, default 0) and output folder (choice\n"
    "                   0 to 4 or a folder, default 0), and download it as the desktop program would, into\n"
    "                   video/ below the current directory, then convert it. Prints the job, each state\n"
    "                   it enters and a progress line at most every 200 ms; ends at Done (0), or\n"
    "                   HttpFailed or ConversionFailed (1).\n"
    "                   --no-conversion only moves the download to the output folder; --keep-flv keeps\n"
    "                   a downloaded FLV after its conversion (by default it is deleted once converted).\n"
    "  convert FILE --format N [--folder N|DIR] [--name NAME] [--no-conversion] [--keep-flv]\n"
    "                   Convert a file on disk as a finished download with its extension would be: a\n"
    "                   copy goes to video/ under its slot name and through the conversion worker.\n"
    "                   The default name is the file's own. Prints the job and its states; ends at\n"
    "                   Done (0) or ConversionFailed (1). codec.dll and sinken.dll are looked for\n"
    "                   beside quillix-cli, then in the absolute folders of PATH.\n"
    "  fetch rtmp://HOST[:PORT]/APP/PLAYPATH [--swfUrl S] [--pageUrl P] [--app A] [--playpath P]\n"
    "        [--name NAME] [--format N] [--folder N|DIR] [--no-conversion] [--keep-flv]\n"
    "                   The same for an RTMP stream, offered as if a player's connect (tcUrl\n"
    "                   rtmp://HOST[:PORT]/APP) and play commands had been captured, and saved as FLV;\n"
    "                   ends at Done (0), or RtmpFailed or ConversionFailed (1).\n"
    "  fetch http://HOST/PATH.m3u8|.mpd [--header \"Name: value\"]... [--quality Q] [--name NAME] ...\n"
    "                   The same for an HLS playlist or a DASH manifest: its segments are fetched side\n"
    "                   by side with the given page headers (Referer, User-Agent, Cookie; repeatable,\n"
    "                   never printed), joined into one file and converted; a live stream is recorded\n"
    "                   until it ends. Ends at Done (0), StreamFailed, StreamProtected or\n"
    "                   ConversionFailed (1).\n"
    "                   --quality picks the variant of a playlist that offers several: best (the\n"
    "                   default), worst, or a HEIGHT in pixels: the tallest variant not above it, or\n"
    "                   the worst when every variant is taller.\n"
    "  fetch http(s)://... [--connections N]\n"
    "                   A file whose server takes byte ranges comes over several connections at once,\n"
    "                   as many as pay off and at most N (1 to 16, default 16); 1 keeps it to one.\n"
    "  fetch http(s)://... [--subtitles none|all|LANG[,LANG]...]\n"
    "                   The subtitles of a stream to keep, as files beside the output and as text tracks\n"
    "                   in it where its format takes them: none, all, or those of the languages given\n"
    "                   (en takes en-GB and en-US too). By default, those of the language of the\n"
    "                   locale (LC_ALL, LC_MESSAGES or LANG; none for C and POSIX), as the offer does.\n"
    "  run [--format N] [--folder N|DIR] [--no-conversion] [--keep-flv] [--tls-keys KEYFILE]\n"
    "      [--connections N] [--subtitles none|all|LANG[,LANG]...] [--read FILE...]\n"
    "                   The desktop program without windows: the same start-up (one instance per\n"
    "                   user; a second one says so on stderr and ends at once with 0) and capture\n"
    "                   on every device, and every detected video accepted with these choices and\n"
    "                   its default name.\n"
    "                   Prints each job and every state it enters, as fetch does, with \"job N \"\n"
    "                   before its state and progress lines; runs until SIGINT or SIGTERM (exit 0).\n"
    "                   --read feeds the frames of capture files instead of the devices, so that no\n"
    "                   capture privileges are needed. HTTPS requests are read with the TLS secrets\n"
    "                   that KEYFILE gains as it grows, or, without --tls-keys, with those of the key\n"
    "                   log that quillix-dodar --tls-keys on turns on (emptied at start and at\n"
    "                   quit).\n"
    "                   --connections N bounds the connections of each file as for fetch (1 to 16,\n"
    "                   default 16); 1 keeps every file to one. --subtitles chooses the subtitles\n"
    "                   of every video as for fetch.\n"
    "                   Every command but detect --live and run without --read gives up the capture\n"
    "                   capabilities before anything else.\n"
    "  --help           Show this text.\n"
    "\n"
    "Detection keys: host, path, referer, userAgent, cookie, rtmpServiceHost, rtmpApp, rtmpSwfUrl,\n"
    "rtmpPageUrl, rtmpTcUrl, rtmpHost, rtmpPlayPath (strings; bytes outside 0x20-0x7E as \\u00XX) and\n"
    "rtmpPort (number).\n"
    "\n"
    "Exit status: 0 on success, 1 when the work failed, 2 on bad usage or unreadable input.\n";

// Only live capture needs the capture capabilities (detect --live, run without --read).
bool capturesLive(std::string_view command, std::span<char*> args) {
  const auto given = [args](std::string_view option) {
    return std::ranges::any_of(args, [option](const char* arg) { return option == arg; });
  };
  if (command == "detect") return given("--live") || given("--stats");
  return command == "run" && !given("--read");
}

// Every other command gives them up before it reads a file, a server's reply or a capture, so that
// none of those bytes is ever handled with them.
bool keepsOnlyTheRightsItNeeds(std::string_view command, std::span<char*> args) {
  if (capturesLive(command, args)) return true;
  const std::optional<std::string> problem = quillix::sys::dropCaptureCapabilities();
  if (problem) std::fprintf(stderr, "quillix-cli: could not give up the capture capabilities: %s\n", problem->c_str());
  return !problem;
}

}  // namespace

int usageError(const std::string& message) {
  std::fprintf(stderr, "quillix-cli: %s\n", message.c_str());
  return ExitUsage;
}

}  // namespace quillix::cli

int main(int argc, char** argv) {
  using namespace quillix::cli;
  quillix::sys::clearCodeLoadingVariablesIfRaised();
  const std::span<char*> args(argv + 1, static_cast<size_t>(argc - 1));
  const std::string_view name = args.empty() ? std::string_view() : args[0];
  if (!keepsOnlyTheRightsItNeeds(name, args.empty() ? args : args.subspan(1))) return ExitFailed;
  if (args.empty()) return usageError("a command is needed (see --help)");
  if (name == "--help" || name == "-h" || name == "help") {
    std::fputs(HelpText, stdout);
    return ExitOk;
  }
  for (const Command& command : commands) {
    if (command.name == name) return command.run(args.subspan(1));
  }
  return usageError("unknown command '" + std::string(name) + "' (see --help)");
}
