#include "engine/selection.h"

#include <string>

#include "engine/folders.h"
#include "engine/output_formats.h"
#include "platform/sys/ui_hooks.h"

namespace quillix {

SharedText& SelectedTemplate = *new SharedText();
SharedText& SelectedExtension = *new SharedText();
SharedText& OutputFolder = *new SharedText();
RelaxedAtomic<bool> ImportToItunes{false};
RelaxedAtomic<bool> DeleteSourceFlv{false};
RelaxedAtomic<bool> NoConversion{false};
SelectionRows ShownSelection;

const std::array<std::string_view, FolderChoiceCount> FolderChoices = {
    "(Default)", "Desktop", "My Music", "My Video", "iTunes (for iPOD & iPhone)", "(Specify output folder)",
};

namespace {

// A chosen folder must be longer than a bare separator, so that a cancelled chooser (which
// yields an empty path) keeps the previous folder.
constexpr size_t MinimumChosenFolderLength = 3;

bool isIpodFormat(int index) { return index >= 5 && index <= 10; }

void askForOutputFolder() {
  std::string folder = sys::uiHooks().chooseFolder("").value_or("");
  if (folder.empty() || folder.back() != '/') folder += '/';
  if (folder.size() >= MinimumChosenFolderLength) OutputFolder = folder;
}

}  // namespace

void SelectFormat(int index) {
  ImportToItunes = false;
  if (isIpodFormat(index)) {
    ShownSelection.folderRow = ItunesFolderChoice;
    OutputFolder = VideoFolder;
    ImportToItunes = true;
  }
  if (index >= 0 && index < FormatCount) {
    ShownSelection.formatRow = index;
    SelectedTemplate = std::string(FormatTable[index].commandTemplate);
    SelectedExtension = std::string(FormatTable[index].extension);
  }
}

void SelectOutputFolder(int index) {
  ImportToItunes = false;
  if (index >= 0 && index < FolderChoiceCount) ShownSelection.folderRow = index;
  switch (index) {
    case 0:
      OutputFolder = VideoFolder;
      break;
    case 1:
      OutputFolder = DesktopFolder;
      break;
    case 2:
      OutputFolder = MusicFolder;
      break;
    case 3:
      OutputFolder = MyVideoFolder;
      break;
    case ItunesFolderChoice:
      OutputFolder = VideoFolder;
      ShownSelection.formatRow = ItunesFormat;
      SelectFormat(ItunesFormat);
      ImportToItunes = true;
      break;
    case SpecifyFolderChoice:
      askForOutputFolder();
      break;
    default:
      break;
  }
}

ConversionChoices currentConversionChoices() {
  return {NoConversion, DeleteSourceFlv, ImportToItunes, OutputFolder.get(), SelectedExtension.get()};
}

ConversionChoices conversionChoicesOf(const DownloadJob& job) {
  return job.keepsChoices ? job.keptChoices : currentConversionChoices();
}

}  // namespace quillix
