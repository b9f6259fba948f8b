#pragma once

#include <ctime>
#include <string>

namespace quillix {

// Local date and time as twelve digits, MMDDYYHHMMSS.
std::string itunesTimeStamp(std::time_t when);

// The name a converted file is handed to the library under. An MP3 keeps its name; anything else
// gets its file name lower-cased, every ".mp4" in it replaced by the time stamp and ".mp4"
// appended. The folder part is kept as it is, because it names an existing folder.
std::string itunesImportPath(const std::string& path, const std::string& stamp);

// The import script "iits.js": five fixed lines, the last completed by the path (every "\"
// doubled) and `");`. Lines end in a single line feed; the script has no final line break.
std::string itunesScript(const std::string& path);

// Adds a converted file to the media library through the script host, after renaming it with
// itunesImportPath. Without a script host on the machine nothing is renamed and nothing is run.
void ImportIntoItunes(const std::string& path);

}  // namespace quillix
