#include "ui/windows/folder_chooser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "tests/ui/qt_support.h"

namespace quillix {
namespace {

TEST(FolderChooser, TheInitialFolderLosesTrailingBlanksAndOneSeparator) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/srv/videos/", "/srv/videos"},
      {"/srv/videos\\", "/srv/videos"},
      {"/srv/videos/ \t", "/srv/videos"},
      {"/srv/videos//", "/srv/videos/"},
      {"/srv/videos", "/srv/videos"},
      {"  ", ""},
      {"/", ""},
      {"", ""},
  };
  for (const auto& [given, trimmed] : cases) EXPECT_EQ(trimmedInitialFolder(given), trimmed) << given;
}

QPushButton* acceptButton(QFileDialog* dialog) {
  auto* buttons = dialog->findChild<QDialogButtonBox*>();
  for (QAbstractButton* button : buttons->buttons()) {
    if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) return qobject_cast<QPushButton*>(button);
  }
  return nullptr;
}

// What Enter in the dialog does, whether or not OK is enabled.
void accept(QFileDialog* dialog) { static_cast<QDialog*>(dialog)->accept(); }

// Selects the entry of `path` in the dialog's folder view, as a click on it does.
bool selectEntry(QFileDialog* dialog, const std::string& path) {
  auto* model = dialog->findChild<QFileSystemModel*>();
  auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
  if (model == nullptr || view == nullptr) return false;
  const QString name = QString::fromStdString(path);
  // The model reads folders in the background.
  if (!test::waitFor([&] { return model->index(name).isValid(); })) return false;
  view->setCurrentIndex(model->index(name));
  return true;
}

// Plays the user: once the dialog is up, `act` runs with it.
void whenDialogOpens(const std::function<void(QFileDialog*)>& act) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, [poll, act] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) return;
    poll->stop();
    poll->deleteLater();
    act(dialog);
  });
  poll->start(10);
}

class FolderChooserTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir(folders_.path()).mkpath("videos/clips"));
    ASSERT_TRUE(QDir(folders_.path()).mkpath("music"));
  }
  std::string path(const char* name) const { return (folders_.path() + "/" + name).toStdString(); }

  QTemporaryDir folders_;
};

TEST_F(FolderChooserTest, OpensAtTheInitialFolderAndReturnsTheChosenOne) {
  FolderChooser chooser;
  chooser.initialFolder = path("videos/ ");
  chooser.caption = "Output folder";
  QString openedAt;
  QString caption;
  whenDialogOpens([&](QFileDialog* dialog) {
    openedAt = dialog->directory().absolutePath();
    caption = dialog->windowTitle();
    accept(dialog);
  });
  ASSERT_TRUE(chooser.browse(nullptr));
  EXPECT_EQ(openedAt.toStdString(), path("videos"));
  EXPECT_EQ(caption, "Output folder");
  EXPECT_EQ(chooser.selectedPath, path("videos"));

  whenDialogOpens([&](QFileDialog* dialog) {
    EXPECT_TRUE(selectEntry(dialog, path("videos/clips")));
    accept(dialog);
  });
  ASSERT_TRUE(chooser.browse(nullptr));
  EXPECT_EQ(chooser.selectedPath, path("videos/clips"));
}

TEST_F(FolderChooserTest, CancelReturnsFalse) {
  FolderChooser chooser;
  chooser.initialFolder = path("videos");
  whenDialogOpens([](QFileDialog* dialog) { dialog->reject(); });
  EXPECT_FALSE(chooser.browse(nullptr));
  EXPECT_TRUE(chooser.selectedPath.empty());
}

// Accepts only folders whose name ends in "music" and says why otherwise.
class MusicOnlyChooser : public FolderChooser {
 protected:
  bool checkSelection(const std::string& path, std::string& status) override {
    const bool music = path.ends_with("music");
    status = music ? "" : "Please choose a music folder";
    return music;
  }
};

TEST_F(FolderChooserTest, TheSelectionCheckEnablesOkAndRefusesOtherFolders) {
  MusicOnlyChooser chooser;
  chooser.initialFolder = folders_.path().toStdString();
  chooser.statusText = true;
  bool enabledOnVideos = true;
  bool enabledOnMusic = false;
  bool stayedOpen = false;
  whenDialogOpens([&](QFileDialog* dialog) {
    ASSERT_TRUE(selectEntry(dialog, path("videos")));
    test::waitFor([&] { return !acceptButton(dialog)->isEnabled(); }, 1000);
    enabledOnVideos = acceptButton(dialog)->isEnabled();
    accept(dialog);  // refused: the dialog stays open
    stayedOpen = dialog->isVisible();
    ASSERT_TRUE(selectEntry(dialog, path("music")));
    test::waitFor([&] { return acceptButton(dialog)->isEnabled(); }, 1000);
    enabledOnMusic = acceptButton(dialog)->isEnabled();
    accept(dialog);
  });
  ASSERT_TRUE(chooser.browse(nullptr));
  EXPECT_FALSE(enabledOnVideos);
  EXPECT_TRUE(stayedOpen);
  EXPECT_TRUE(enabledOnMusic);
  EXPECT_EQ(chooser.selectedPath, path("music"));
}

TEST_F(FolderChooserTest, ARootThatIsNoFolderEndsAtOnceAndFoldersOutsideTheRootAreRefused) {
  FolderChooser missing;
  missing.root = path("nowhere");
  EXPECT_FALSE(missing.browse(nullptr));

  FolderChooser chooser;
  chooser.root = path("videos");
  chooser.initialFolder = path("music");
  bool outsideAccepted = true;
  whenDialogOpens([&](QFileDialog* dialog) {
    accept(dialog);
    outsideAccepted = !dialog->isVisible();
    dialog->setDirectory(QString::fromStdString(path("videos/clips")));
    accept(dialog);
  });
  ASSERT_TRUE(chooser.browse(nullptr));
  EXPECT_FALSE(outsideAccepted);
  EXPECT_EQ(chooser.selectedPath, path("videos/clips"));
}

}  // namespace
}  // namespace quillix
