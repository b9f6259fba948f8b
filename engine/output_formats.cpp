/*
 * Holds the table of conversion formats and turns one entry's command template into encoder
 * options. ExpandTemplate puts a quoted input path, then a quoted output path, into the template,
 * and then settles the audio placeholder by the mute mode. Each substitution goes through
 * replaceAll. Other engine code picks a ConversionProfile from FormatTable and passes its
 * commandTemplate here.
 */
#include "engine/output_formats.h"

#include "platform/sys/processes.h"

namespace quillix {
namespace {

// Shared by the 640x480 iPod and the iPhone entries, so the two always convert the same way.
constexpr std::string_view Ipod640Template =
    " -i $$INP$$ -vcodec mpeg4 -sameq -acodec libfaac $$MUTE$$ -y -ab 64 -ar 44100 -s 640x480 -aspect 4:3 $$OUT$$";
// Has no "$$MUTE$$", so the mute mode has no effect on the MP3 entries that use it.
constexpr std::string_view Mp3Template = " -i $$INP$$ -y -acodec libmp3lame $$OUT$$";
// Shared by the Flash SWF and M4A entries, which differ only in their extension.
constexpr std::string_view FlashTemplate =
    " -i $$INP$$ -b 360 -r 29.97 -s 320x240 $$MUTE$$ -sameq -y -ab 48 -ar 22050 $$OUT$$";

}  // namespace

// Each entry's index equals its position, 0 through 25, and several entries share one template.
// Templates without "$$MUTE$$" (MP3, WAV, AAC, AC3) come out the same whatever mode is asked for.
const std::array<ConversionProfile, FormatCount> FormatTable = {{
    {0, "Windows Media Video (WMV)", " -i $$INP$$ -vcodec wmv2 -acodec wmav2 -sameq -y $$MUTE$$ $$OUT$$", "wmv"},
    {1, "Microsoft MPEG-4 (AVI)", " -i $$INP$$ -vcodec msmpeg4v2 -b 360 -r 29.97 $$MUTE$$ -ar 44100 -sameq -y $$OUT$$",
     "avi"},
    {2, "Xvid 4:3 (AVI)",
     " -i $$INP$$ -vcodec libxvid -b 360 -r 29.97 -aspect 4:3 $$MUTE$$ -ar 44100 -sameq -y $$OUT$$", "avi"},
    {3, "Xvid 16:9 (AVI)",
     " -i $$INP$$ -vcodec libxvid -b 360 -r 29.97 -aspect 16:9 $$MUTE$$ -ar 44100 -sameq -y $$OUT$$", "avi"},
    {4, "MPEG (MPG)", " -i $$INP$$ -vcodec mpeg1video -r 29.97 $$MUTE$$ -ar 44100 -sameq -y $$OUT$$", "mpg"},
    {5, "iPod Video (320x240) (MP4)",
     " -i $$INP$$ -vcodec mpeg4 -sameq -acodec libfaac $$MUTE$$ -y -ab 64 -ar 44100 -s 320x240 -aspect 4:3 $$OUT$$",
     "mp4"},
    {6, "iPod Video (640x480) (MP4)", Ipod640Template, "mp4"},
    {7, "iPhone Video (MP4)", Ipod640Template, "mp4"},
    {8, "iPod Nano (MP3)", Mp3Template, "mp3"},
    {9, "iPod Mini (MP3)", Mp3Template, "mp3"},
    {10, "iPod Shuffle (MP3)", Mp3Template, "mp3"},
    {11, "Apple QuickTime (MOV)", " -i $$INP$$ -b 360 -r 29.97 $$MUTE$$ -ar 44100 -sameq -y $$OUT$$", "mov"},
    {12, "Sony PSP",
     " -i $$INP$$ -vcodec libxvid -sameq -aspect 4:3 -s 368x208 -acodec libfaac $$MUTE$$ -y -ab 64 -ar 24000 $$OUT$$",
     "mp4"},
    {13, "Sony PSP (AVC)",
     " -i $$INP$$ -vcodec libx264 -sameq -b 400 -r 29.97 -s 368x208 -acodec libfaac -bufsize 128 -g 250 -qscale 25 "
     "-maxrate 1500 $$MUTE$$ -y -ab 64 -ar 48000 $$OUT$$",
     "mp4"},
    {14, "Zune MPEG-4",
     " -i $$INP$$ -y -s 320x240 -vcodec mpeg4 -sameq -acodec libfaac $$MUTE$$ -ab 128 -ar 48000 $$OUT$$", "mp4"},
    {15, "Zune MPEG-4 (AVC)",
     " -i $$INP$$ -y -s 320x240 -sameq -bufsize 128 -g 250 -qscale 25 -maxrate 1500 -vcodec libx264 -acodec libfaac "
     "$$MUTE$$ -ab 64 -ar 48000 $$OUT$$",
     "mp4"},
    {16, "3GP (for Mobile)",
     " -i $$INP$$ -y -b 120 -sameq -r 11 -bt 60 -s 176x144 -vcodec h263 -acodec libamr_nb $$MUTE$$ -ab 12.2k -ac 1 "
     "-ar 8000 $$OUT$$",
     "3gp"},
    {17, "3G2 (for Mobile)",
     " -i $$INP$$ -y -b 120 -sameq -r 11 -bt 60 -s 176x144 -vcodec mpeg4 -acodec libamr_nb $$MUTE$$ -ab 12.2k -ac 1 "
     "-ar 8000 $$OUT$$",
     "3g2"},
    {18, "Flash SWF", FlashTemplate, "swf"},
    {19, "M4A", FlashTemplate, "m4a"},
    {20, "MP3 (Compatible)", Mp3Template, "mp3"},
    {21, "MP3 (Best Quality)", " -i $$INP$$ -y -acodec libmp3lame -ar 48000 -ab 128 $$OUT$$", "mp3"},
    {22, "MP4", " -i $$INP$$ -vcodec mpeg4 -sameq -acodec libfaac $$MUTE$$ -y $$OUT$$", "mp4"},
    {23, "WAV", " -i $$INP$$ -y $$OUT$$", "wav"},
    {24, "AAC", " -i $$INP$$ -acodec libfaac -y $$OUT$$", "aac"},
    {25, "AC3", " -i $$INP$$ -acodec ac3 -y $$OUT$$", "ac3"},
}};

// An empty placeholder returns the text unchanged; without that check, find would match at every
// position and never finish.
std::string replaceAll(std::string text, std::string_view placeholder, std::string_view replacement) {
  if (placeholder.empty()) return text;
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + replacement.size())) {
    text.replace(at, placeholder.size(), replacement);
  }
  return text;
}

std::string ExpandTemplate(std::string_view commandTemplate, std::string_view inputPath, std::string_view outputPath,
                           MuteMode mode) {
  // The input is replaced before the output, and each path is quoted by sys::quoteArgument before
  // it goes in.
  std::string command = replaceAll(std::string(commandTemplate), InputPlaceholder, sys::quoteArgument(inputPath));
  command = replaceAll(std::move(command), OutputPlaceholder, sys::quoteArgument(outputPath));
  // A blank, rather than nothing, keeps the options on either side of the placeholder apart.
  if (mode == KeepAudio) return replaceAll(std::move(command), MutePlaceholder, " ");
  if (mode == Mute) return replaceAll(std::move(command), MutePlaceholder, "-an");
  return command;
}

}  // namespace quillix
