/*
 * Builds nginx RTMP configurations and ffmpeg commands for RTMP tests. nginxRtmpConfiguration
 * writes a foreground, single-process nginx that plays files from a media folder in "vod" and
 * "archive" and relays publishing in "live". NginxRtmpServer has startNginx pick a free port and
 * start nginx with that configuration, keeping the process and its work folder for as long as the
 * object lives. clipSources gives the shared ffmpeg input part; makeFlvClip finishes it into an
 * FLV file made synchronously, and liveClipPublisher into a real-time publish to an RTMP URL,
 * which publishLiveClip runs as a child process.
 */
#include "tests/peers/nginx_rtmp_server.h"

#include <sstream>

#include "platform/sys/processes.h"
#include "tests/peers/http_peers.h"

namespace quillix::peers {
namespace {

// ffmpeg's test picture and a tone, for `seconds`.
std::vector<std::string> clipSources(int seconds) {
  // -v error keeps ffmpeg quiet unless something fails; -y overwrites an existing output file.
  std::vector<std::string> command = {"ffmpeg", "-v", "error", "-y"};
  // Two lavfi inputs: a 320x240 test pattern at 25 fps and a 440 Hz tone at 44100 Hz.
  for (const char* source : {"testsrc=size=320x240:rate=25", "sine=frequency=440:sample_rate=44100"}) {
    command.insert(command.end(), {"-f", "lavfi", "-i", source});
  }
  // The lavfi sources never end, so -t after the inputs bounds the output, e.g. 5 seconds gives a
  // 5 s clip.
  command.insert(command.end(), {"-t", std::to_string(seconds)});
  return command;
}

}  // namespace

std::string nginxRtmpConfiguration(const std::string& workFolder, const std::string& mediaFolder, int port) {
  std::ostringstream text;
  // daemon off and master_process off keep nginx as one foreground process, so the child process
  // object owns and ends it.
  text << "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
       << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
       << "pid " << workFolder << "/nginx.pid;\n"
       << "error_log " << workFolder << "/error.log info;\n"
       << "events { worker_connections 64; }\n"
       << "rtmp {\n  server {\n    listen 127.0.0.1:" << port
       << ";\n"
       // A client asking for a long buffer gets a recorded file at once; with the default queue
       // of 256 messages nginx drops frames whenever the client reads more slowly than it sends.
       << "    out_queue 65536;\n"
       << "    application vod { play " << mediaFolder << "; }\n"
       << "    application archive { play " << mediaFolder << "; }\n"
       << "    application live { live on; }\n  }\n}\n";
  return text.str();
}

NginxRtmpServer::NginxRtmpServer(const std::string& mediaFolder)
    : process_(startNginx(
          workDir_, [&](int port) { return nginxRtmpConfiguration(workDir_.path().string(), mediaFolder, port); },
          port_)) {}

std::string NginxRtmpServer::url(const std::string& appAndStream) const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + appAndStream;
}

bool makeFlvClip(const std::string& file, FlvClip codecs, int seconds) {
  std::vector<std::string> command = clipSources(seconds);
  // H263Mp3 uses ffmpeg's "flv" video encoder at 300 kb/s with MP3 audio at 44100 Hz and 64 kb/s.
  if (codecs == FlvClip::H263Mp3) {
    command.insert(command.end(), {"-c:v", "flv", "-b:v", "300k", "-c:a", "libmp3lame", "-ar", "44100", "-b:a", "64k"});
  } else {
    // H.264 with a keyframe every 50 frames, i.e. every 2 s at 25 fps, and AAC audio at 64 kb/s.
    command.insert(command.end(),
                   {"-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-c:a", "aac", "-b:a", "64k"});
  }
  command.push_back(file);
  // True only when ffmpeg exits with status 0; the call waits for the file to be written.
  return sys::runProcess(command) == 0;
}

std::vector<std::string> liveClipPublisher(const std::string& url, int seconds) {
  std::vector<std::string> command = clipSources(seconds);
  // Index 4 is just after "ffmpeg -v error -y" and before the first "-f lavfi", so the input
  // option -re makes ffmpeg read the first input at its native rate.
  command.insert(command.begin() + 4, "-re");
  // A keyframe every 25 frames gives one per second; -f flv is needed because an RTMP URL implies
  // no container.
  command.insert(command.end(),
                 {"-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac", "-f", "flv", url});
  return command;
}

std::unique_ptr<ChildProcess> publishLiveClip(const std::string& url, int seconds) {
  // The publisher runs in the background; dropping the returned pointer ends it.
  return std::make_unique<ChildProcess>(ChildProcess::Options{liveClipPublisher(url, seconds), {}, {}, false});
}

}  // namespace quillix::peers
