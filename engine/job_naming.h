#pragma once

#include <string>
#include <string_view>

#include "capture/detection_table.h"

namespace quillix {

// The folder a stream job keeps its pieces in is named like a download file with this extension.
inline constexpr std::string_view StreamPartsSuffix = ".parts";

// The text of the name field that asks for the default name (compared case-sensitively).
inline constexpr std::string_view UseDefaultName = "(Use default name)";

// A short site name from a request's host field: "http://www.site.com" and
// "https://www.site.com:8443" give "site".
std::string SiteNameOf(std::string_view host);

// The extension of the file an HTTP request delivers ("flv", "mp4", ...), or empty.
std::string SourceExtensionOf(std::string_view path, std::string_view host);

// Display names are file names in the output folder: at most this many bytes.
inline constexpr size_t MaxNameBytes = 200;

// The site name with everything removed that could lead a file name out of its folder, break the
// encoder's command line or disguise the name: "/", "\\", "..", double quotes, control and format
// characters (bidirectional controls, zero-width characters, line and paragraph separators, ...)
// and bytes that are not well-formed UTF-8.
std::string safeSiteName(std::string_view siteName);

// A page's title as a file name: what safeSiteName removes, blanks folded into one space, no
// leading dot or blank, and at most 120 bytes, cut between UTF-8 characters.
std::string titleFileName(std::string_view title);

// The name a job shows and its output file is named after. A typed name loses what could lead
// the file out of its folder, break the encoder's command line or disguise the name ("/", "\\",
// double quotes, control and format characters, bytes that are not well-formed UTF-8) and is cut
// to MaxNameBytes on a UTF-8 character boundary. `defaultName`, cleaned the same way, stands in
// when the user kept "(Use default name)" or when nothing usable is left: an empty name, "." or
// "..".
std::string displayNameFrom(std::string_view typedName, std::string_view defaultName);

// The name a job gets when the user keeps "(Use default name)": the page's title for a video the
// browser forwarded (when the title leaves a name), else one built from the site (its name as
// people write it, see readableUrlName, then cleaned as safeSiteName cleans it) or stream kind.
std::string defaultDisplayName(const Detection& detection, int slot);

// Everything job creation derives from the detection, the slot and the current selection. A file
// whose extension no rule names keeps its own media type ("ts", "m4v", ...) or else gets "bin".
struct JobNames {
  std::string sourceExt;
  std::string downloadPath;
  std::string displayName;
  std::string outputPath;
  std::string convertTemplate;
};
JobNames nameNewJob(const Detection& detection, int slot, const std::string& typedName);

// Takes the download file a new job writes: `path`, or the first free name " (2)", " (3)" ...
// beside it when a download of an earlier run still holds it. The file is created empty at once,
// so that the name stays the job's until its download thread writes it. Where the folder takes no
// file the name stays as it is, and the download thread's own attempt fails.
std::string claimDownloadPath(const std::string& path);

// A stream job's parts folder without its ".parts": the name its joined files start with.
std::string partsFolderStem(const std::string& partsFolder);

// Takes the folder a new stream job keeps its pieces in, as claimDownloadPath takes a file: a
// folder of an earlier run may hold the pieces of another stream and is never reused.
std::string claimPartsFolder(const std::string& path);

// Whether `name` is one the program gives what a job writes into the video folder: "QX<n>"
// followed by nothing but the " (k)" of taken names and extensions (".flv", ".parts", ".video.ts",
// ...). Such a name holds no "/" and is never "." or "..", so it stays inside its folder.
bool isOwnDownloadName(std::string_view name);

// Whether `path` names, directly inside `videoFolder` (ending in "/"), a download file or the
// pieces folder of a stream job under a name the program gives.
bool isOwnDownloadFile(const std::string& path, const std::string& videoFolder);
bool isOwnPartsFolder(const std::string& path, const std::string& videoFolder);

// Whether `name` is a file name a job's conversion writes: its display name, the " (k)" of taken
// names and the extension of its format.
bool isOwnOutputName(std::string_view name, std::string_view displayName, std::string_view extension);

// Deletes a stream job's pieces folder with everything in it. Nothing else is ever deleted so:
// a path outside VideoFolder, a name the program does not give and a symbolic link (even one of
// such a name, which may lead to any folder) are left as they are.
void deletePartsFolder(const std::string& path);

}  // namespace quillix
