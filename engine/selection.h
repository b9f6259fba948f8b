#pragma once

#include <array>
#include <string_view>

#include "base/job_types.h"
#include "base/relaxed_atomic.h"
#include "base/shared_text.h"

namespace quillix {

// The user's current conversion choices. The options dialog changes them on the user-interface
// thread; job creation copies some of them into a new job, and the conversion worker reads them
// again when it runs.
extern SharedText& SelectedTemplate;   // command template of the chosen format
extern SharedText& SelectedExtension;  // output extension of the chosen format
extern SharedText& OutputFolder;       // where converted files go; ends in "/"
extern RelaxedAtomic<bool> ImportToItunes;
extern RelaxedAtomic<bool> DeleteSourceFlv;  // delete a downloaded FLV once it is converted
extern RelaxedAtomic<bool> NoConversion;     // keep the download only

// The conversion choices of the moment.
ConversionChoices currentConversionChoices();
// The choices a job's conversion runs with: those it kept from an earlier run, else the current ones.
ConversionChoices conversionChoicesOf(const DownloadJob& job);

inline constexpr int FolderChoiceCount = 6;
inline constexpr int ItunesFolderChoice = 4;
inline constexpr int SpecifyFolderChoice = 5;
inline constexpr int ItunesFormat = 5;
extern const std::array<std::string_view, FolderChoiceCount> FolderChoices;

// The rows the options dialog's format and folder lists show. Selecting an iPod or iPhone format
// moves the folder list to the iTunes choice and vice versa; the dialog mirrors these after each
// selection.
struct SelectionRows {
  int formatRow = 0;
  int folderRow = 0;
};
extern SelectionRows ShownSelection;

// Applies a pick in the format list (0 to 25); other values only clear ImportToItunes.
void SelectFormat(int index);

// Applies a pick in the folder list (0 to 5). Choice 5 asks the user for a folder through the
// folder chooser; cancelling leaves OutputFolder unchanged.
void SelectOutputFolder(int index);

}  // namespace quillix
