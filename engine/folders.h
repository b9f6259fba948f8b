#pragma once

#include <string>

namespace quillix {

// The folders of a run, each ending in "/" (or empty when unknown). They are computed once at
// start-up before any worker runs and never change afterwards; only OutputFolder (selection.h)
// moves with the user's choice. They live in storage that is never destroyed because detached
// workers may still read them while the process exits.
extern std::string& ProgramFolder;  // the current directory at start-up
extern std::string& VideoFolder;    // ProgramFolder + "video/": every download is written there
extern std::string& DesktopFolder;  // the user's desktop directory
extern std::string& MusicFolder;    // the user's music directory
extern std::string& MyVideoFolder;  // the user's videos directory

// Appends "/" unless the text is empty or already ends in one.
std::string withTrailingSlash(std::string folder);

// Fills every folder above from the current directory and the user's XDG directories, and points
// OutputFolder at VideoFolder.
void computeFolders();

// Creates VideoFolder when it is missing, since every download is written there; false when it
// cannot be made.
bool createVideoFolder();

}  // namespace quillix
