/*
 * Tests of the options dialog that offers each committed detection for download. Each test builds
 * a main window and the dialog, commits detections to the shared detection table, waits for the
 * dialog to show them, then drives its controls with synthetic Qt events and checks the globals
 * the dialog writes: option flags, folders, the selected format and the job table. SetUp resets
 * those tables and globals, so every test starts with nothing offered and the default folders. The
 * dialog's behaviour is timer driven: a one-shot set-up timer, a DPI timer, an offer-polling timer
 * while hidden, and ripple and option-sampling timers while an offer is shown. The later tests
 * probe real media served by a local nginx or a scripted fault server.
 */
#include "ui/windows/options_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <filesystem>

#include "capture/detection_table.h"
#include "engine/app_startup.h"
#include "engine/folders.h"
#include "engine/job_table.h"
#include "engine/offer.h"
#include "engine/output_formats.h"
#include "engine/probe_slots.h"
#include "engine/selection.h"
#include "engine/stream_download_thread.h"
#include "platform/sys/ui_hooks.h"
#include "tests/peers/http_peers.h"
#include "tests/support/offer_media.h"
#include "tests/support/scoped_variable.h"
#include "tests/ui/qt_support.h"
#include "ui/skin/dpi_scale.h"
#include "ui/skin/skin_button.h"
#include "ui/windows/offer_picture.h"
#include "ui/windows/window_handles.h"

namespace quillix {
namespace {

using Dialog = OptionsDialog;

// Commits an HTTP detection made by this machine. rtmpTcUrl is cleared so the row holds only the
// host and path. A failed commit fails the test but returns only from this helper, so the caller
// carries on.
void detectHttp(const std::string& host, const std::string& path) {
  Detection* row = scratchDetection();
  row->host = host;
  row->path = path;
  row->rtmpTcUrl.clear();
  row->client = RequestClient::ofThisMachine();
  ASSERT_TRUE(commitDetection(host + path));
}

// Commits an RTMP detection with an empty host and path. The dialog titles it "Download from "
// with nothing after, as the ordering test checks. The app is always "vod" and the port 1935; the
// commit key is tcUrl plus playPath.
void detectRtmp(const std::string& tcUrl, const std::string& playPath) {
  Detection* row = scratchDetection();
  row->host.clear();
  row->path.clear();
  row->rtmpTcUrl = tcUrl;
  row->rtmpApp = "vod";
  row->rtmpPlayPath = playPath;
  row->rtmpPort = 1935;
  row->client = RequestClient::ofThisMachine();
  ASSERT_TRUE(commitDetection(tcUrl + playPath));
}

// Exposes the hit test the window manager would ask for.
class ProbedDialog : public OptionsDialog {
 public:
  using OptionsDialog::hitTest;
  using OptionsDialog::OptionsDialog;
};

// mainWindow is declared before dialog, so it is built first and destroyed last; the dialog is
// created with it as owner.
class OptionsDialogTest : public testing::Test {
 protected:
  // The 96 by 96 DPI scale keeps control rectangles unscaled, and the fixed VideoFolder makes job
  // output paths predictable, for example "/home/user/quillix/video/Sea." plus the first format's
  // extension. MainWindowHandle is set so a finished offer can bring the main window back.
  void SetUp() override {
    clearTables();
    OfferOpen = false;
    RippleEnabled = true;
    DpiScale = computeDpiScale(96, 96);
    VideoFolder = "/home/user/quillix/video/";
    OutputFolder = VideoFolder;
    ui::DialogTemplate plain;
    plain.width = 100;
    plain.height = 50;
    mainWindow.create(plain);
    MainWindowHandle = &mainWindow;
  }

  // The dialog once its one-time set-up (100 ms after creation) has run.
  void createAndSettle() {
    dialog.create();
    // Set-up is done once the one-shot SetupTimer has stopped; the initial choices are in place
    // only after that.
    ASSERT_TRUE(test::waitFor([&] { return !dialog.timerRunning(Dialog::SetupTimer); }));
  }

  bool waitForOffer() {
    return test::waitFor([&] { return dialog.isVisible(); });
  }
  // QCheckBox::click toggles the box and emits its signals, as a user's click would.
  void click(int box) { dialog.control<QCheckBox>(box)->click(); }
  bool checked(int box) { return dialog.isButtonChecked(box); }
  QComboBox* combo(int id) { return dialog.control<QComboBox>(id); }
  // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so the
  // signal is emitted by hand to reach the dialog's handler.
  void pick(int list, int row) {
    combo(list)->setCurrentIndex(row);
    emit combo(list)->activated(row);
  }
  // Sends a move, a press and a release at the button's centre. The release has LeftButton as its
  // button and no buttons still held, the full sequence a real pointer produces.
  void press(int button) {
    auto* skinned = dialog.control<SkinButton>(button);
    const QPoint centre = skinned->rect().center();
    test::sendMouse(skinned, QEvent::MouseMove, centre, Qt::NoButton, Qt::NoButton);
    test::sendMouse(skinned, QEvent::MouseButtonPress, centre);
    test::sendMouse(skinned, QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton);
  }
  // The part of the water picture between the check boxes and the buttons, where no control
  // covers it.
  QImage openWater() { return dialog.grab(QRect(dialog.clientOrigin() + QPoint(7, 220), QSize(384, 100))).toImage(); }

  ui::Window mainWindow;
  ProbedDialog dialog{&mainWindow};
};

// Right after create, all three timers run and the lists are filled. The mask holds the centre
// (200, 200) but not the corner (0, 0), so the window is shaped.
TEST_F(OptionsDialogTest, StartsHiddenShapedAndWithItsTimersThenSetsTheInitialChoicesOnce) {
  dialog.create();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(OptionsDialogHandle, &dialog);
  for (int timer : {Dialog::SetupTimer, Dialog::OfferTimer, Dialog::DpiTimer}) {
    EXPECT_TRUE(dialog.timerRunning(timer)) << timer;
  }
  EXPECT_EQ(combo(Dialog::FormatList)->count(), FormatCount);
  EXPECT_EQ(combo(Dialog::FormatList)->itemText(25).toStdString(), FormatTable[25].listText);
  EXPECT_EQ(combo(Dialog::FolderList)->count(), 6);
  EXPECT_EQ(combo(Dialog::FolderList)->itemText(5).toStdString(), "(Specify output folder)");
  EXPECT_TRUE(dialog.mask().contains(QPoint(200, 200)));
  EXPECT_FALSE(dialog.mask().contains(QPoint(0, 0)));

  // SetupTimer and DpiTimer stop once they have run, while OfferTimer keeps polling.
  ASSERT_TRUE(test::waitFor([&] { return !dialog.timerRunning(Dialog::SetupTimer); }));
  EXPECT_TRUE(test::waitFor([&] { return !dialog.timerRunning(Dialog::DpiTimer); }));
  EXPECT_TRUE(dialog.timerRunning(Dialog::OfferTimer));
  EXPECT_EQ(combo(Dialog::FormatList)->currentIndex(), 0);
  EXPECT_EQ(combo(Dialog::FolderList)->currentIndex(), 0);
  EXPECT_TRUE(checked(Dialog::DeleteFlvBox));
  EXPECT_TRUE(checked(Dialog::WaterEffectBox));
  EXPECT_FALSE(checked(Dialog::NoConversionBox));
  EXPECT_EQ(dialog.controlText(Dialog::NameEdit), "(Use default name)");
  EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_EQ(SelectedExtension.get(), FormatTable[0].extension);
  EXPECT_EQ(SelectedTemplate.get(), FormatTable[0].commandTemplate);
}

TEST_F(OptionsDialogTest, NoConversionClearsDeleteEitherWayAndTheOptionsAreSampledWhileAnOfferIsShown) {
  createAndSettle();
  EXPECT_TRUE(DeleteSourceFlv);  // the initial choices are taken at once
  EXPECT_FALSE(NoConversion);
  detectHttp("http://videos.example.com", "/a.flv");
  ASSERT_TRUE(waitForOffer());
  // Turning NoConversion on clears DeleteFlv.
  click(Dialog::NoConversionBox);
  EXPECT_TRUE(checked(Dialog::NoConversionBox));
  EXPECT_FALSE(checked(Dialog::DeleteFlvBox));
  // Trace: Delete is turned back on, then NoConversion is turned off, and Delete ends unchecked
  // too, so NoConversion clears Delete whichever way it goes.
  click(Dialog::DeleteFlvBox);
  click(Dialog::NoConversionBox);
  EXPECT_FALSE(checked(Dialog::NoConversionBox));
  EXPECT_FALSE(checked(Dialog::DeleteFlvBox));
  // The globals follow the boxes only when the options timer samples them, hence the wait of up to
  // 2.5 s.
  EXPECT_TRUE(test::waitFor([] { return !DeleteSourceFlv && !NoConversion; }, 2500));

  // Both may be set deliberately: the conversion worker then keeps nothing.
  click(Dialog::NoConversionBox);
  click(Dialog::DeleteFlvBox);
  EXPECT_TRUE(test::waitFor([] { return DeleteSourceFlv && NoConversion; }, 2500));

  // The water effect box writes RippleEnabled at once, with no wait for sampling.
  click(Dialog::WaterEffectBox);
  EXPECT_FALSE(RippleEnabled);
  click(Dialog::WaterEffectBox);
  EXPECT_TRUE(RippleEnabled);

  // A change just before the offer ends is taken as the dialog hides.
  click(Dialog::NoConversionBox);
  // NoConversion was just turned off, which also cleared Delete, and no sampling tick has passed.
  // Cancel must still take both values as the dialog hides.
  press(ui::IdCancel);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(NoConversion);
  EXPECT_FALSE(DeleteSourceFlv);
}

// Hidden between offers, the dialog only polls for the next detection: no one sees the water or
// can change the option boxes, so their timers run from an offer's opening to its end.
TEST_F(OptionsDialogTest, TheWaterAndTheOptionBoxesAreFollowedOnlyWhileAnOfferIsShown) {
  createAndSettle();
  const auto running = [&](int timer) { return dialog.timerRunning(timer); };
  EXPECT_FALSE(running(Dialog::RippleTimer));
  EXPECT_FALSE(running(Dialog::OptionsTimer));

  // Two offers in turn show that the timers restart for each offer, not only the first.
  for (const char* clip : {"/first.flv", "/second.flv"}) {
    SCOPED_TRACE(clip);
    detectHttp("http://videos.example.com", clip);
    ASSERT_TRUE(waitForOffer());
    EXPECT_TRUE(running(Dialog::RippleTimer));
    EXPECT_TRUE(running(Dialog::OptionsTimer));
    EXPECT_FALSE(running(Dialog::OfferTimer));
    press(ui::IdCancel);
    EXPECT_FALSE(running(Dialog::RippleTimer));
    EXPECT_FALSE(running(Dialog::OptionsTimer));
    EXPECT_TRUE(running(Dialog::OfferTimer));
  }
}

TEST_F(OptionsDialogTest, AnIpodFormatMovesTheFolderListAndAChosenFolderBecomesTheOutputFolder) {
  createAndSettle();
  // Format row 6 moves the folder list to the iTunes choice and sets ImportToItunes; choosing
  // folder row 0 clears it again.
  pick(Dialog::FormatList, 6);
  EXPECT_EQ(combo(Dialog::FolderList)->currentIndex(), ItunesFolderChoice);
  EXPECT_TRUE(ImportToItunes);
  pick(Dialog::FolderList, 0);
  EXPECT_FALSE(ImportToItunes);

  // The hook stands in for the folder chooser and returns "/media/clips". The dialog stores it
  // with a trailing slash. The headless hooks are reinstalled afterwards for later tests.
  sys::uiHooks().chooseFolder = [](const std::string&) { return std::optional<std::string>("/media/clips"); };
  pick(Dialog::FolderList, SpecifyFolderChoice);
  EXPECT_EQ(OutputFolder.get(), "/media/clips/");
  sys::installHeadlessUiHooks();
}

TEST_F(OptionsDialogTest, DownloadCreatesTheJobHidesAndBringsTheMainWindowBack) {
  createAndSettle();
  detectHttp("http://videos.example.com", "/clips/sea.flv");
  ASSERT_TRUE(waitForOffer());
  EXPECT_TRUE(OfferOpen);
  EXPECT_FALSE(dialog.timerRunning(Dialog::OfferTimer));
  EXPECT_EQ(dialog.windowText(), "Download from http://videos.example.com");
  // Taking a detection for an offer clears its offerPending count.
  EXPECT_EQ(DetectionTable[0].offerPending, 0);

  auto* name = dialog.control<QLineEdit>(Dialog::NameEdit);
  name->setText("Sea");
  // Return in the name field acts as Download: the job is queued before this line returns, with no
  // wait.
  test::sendKey(name, Qt::Key_Return);

  const DownloadJob& job = JobTable[0];
  EXPECT_EQ(job.currentState(), JobState::Queued);
  EXPECT_EQ(job.displayName, "Sea");
  EXPECT_EQ(job.host, "http://videos.example.com");
  EXPECT_EQ(job.outputPath, "/home/user/quillix/video/Sea." + std::string(FormatTable[0].extension));
  EXPECT_FALSE(OfferOpen);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_TRUE(dialog.timerRunning(Dialog::OfferTimer));
  EXPECT_TRUE(test::waitFor([&] { return mainWindow.isVisible(); }));

  // The accepted video is not offered again.
  test::waitFor([] { return false; }, 700);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(JobTable[1].currentState(), JobState::Free);
}

TEST_F(OptionsDialogTest, WaitingDetectionsAreOfferedInOrderAndDroppedOnesNeverReturn) {
  createAndSettle();
  // Detections are offered in commit order: the RTMP one first, titled with its empty host, then
  // the HTTP one.
  detectRtmp("rtmp://media.example.com/vod", "mp4:lecture");
  detectHttp("http://tube.example.org", "/get/v.mp4");

  ASSERT_TRUE(waitForOffer());
  EXPECT_EQ(dialog.windowText(), "Download from ");
  // Escape dismisses an offer like Cancel does.
  test::sendKey(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(OfferOpen);

  ASSERT_TRUE(waitForOffer());
  EXPECT_EQ(dialog.windowText(), "Download from http://tube.example.org");
  EXPECT_EQ(dialog.controlText(Dialog::NameEdit), "(Use default name)");
  press(ui::IdCancel);
  EXPECT_FALSE(dialog.isVisible());

  test::waitFor([] { return false; }, 700);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(OfferOpen);
  EXPECT_EQ(JobTable[0].currentState(), JobState::Free);
  // Unlike Download, dismissing creates no job and leaves the main window hidden.
  EXPECT_FALSE(mainWindow.isVisible());
}

TEST_F(OptionsDialogTest, TheWaterRipplesUnderTheMouseOnlyWhileAnOfferIsOpenAndTheEffectIsOn) {
  createAndSettle();
  // Before any offer, a mouse move over the water leaves the picture unchanged.
  const QImage still = openWater();
  const QPoint overWater = dialog.clientOrigin() + QPoint(200, 270);
  test::sendMouse(&dialog, QEvent::MouseMove, overWater, Qt::NoButton, Qt::NoButton);
  test::waitFor([] { return false; }, 100);
  EXPECT_EQ(openWater(), still);

  detectHttp("http://videos.example.com", "/a.flv");
  ASSERT_TRUE(waitForOffer());
  // With the effect off, even a sweep of moves from x 100 to 290 must not ripple.
  RippleEnabled = false;
  for (int x = 100; x < 300; x += 10) {
    test::sendMouse(&dialog, QEvent::MouseMove, dialog.clientOrigin() + QPoint(x, 270), Qt::NoButton, Qt::NoButton);
  }
  test::waitFor([] { return false; }, 100);
  EXPECT_EQ(openWater(), still);

  RippleEnabled = true;
  // A press with the effect back on must change the water.
  test::sendMouse(&dialog, QEvent::MouseButtonPress, overWater);
  EXPECT_TRUE(test::waitFor([&] { return openWater() != still; }));

  // Points well inside the client rectangle, such as (200, 200), (7, 23) and (390, 370), are
  // client area. Those at the edges, such as (3, 10) or (200, 371), report Caption, which lets the
  // window manager drag the shaped window.
  EXPECT_EQ(dialog.hitTest({200, 200}), ui::HitTest::Client);
  EXPECT_EQ(dialog.hitTest({7, 23}), ui::HitTest::Client);
  EXPECT_EQ(dialog.hitTest({390, 370}), ui::HitTest::Client);
  for (const QPoint border : {QPoint(3, 10), QPoint(200, 10), QPoint(6, 200), QPoint(391, 200), QPoint(200, 371)}) {
    EXPECT_EQ(dialog.hitTest(border), ui::HitTest::Caption) << border.x() << "," << border.y();
  }
}

// The dialog's line and quality choice against nginx serving a real HLS master of three variants:
// the line fills in while the offer is shown, the best is preselected, and the variant picked is
// the one whose bytes the job downloads.
TEST_F(OptionsDialogTest, AStreamOfSeveralVariantsSaysWhatItIsAndDownloadsTheQualityPicked) {
  const test::OfferMedia& media = test::OfferMedia::get();
  peers::NginxServer nginx(media.root());
  test::TempFolder program;
  ProgramFolder = program.withSlash();
  VideoFolder = ProgramFolder + "video/";
  std::filesystem::create_directories(program / "video");
  createAndSettle();
  // The quality list stays hidden until a probe finds variants.
  EXPECT_FALSE(combo(Dialog::QualityList)->isVisible());
  Detection* row = scratchDetection();
  test::setHttpRequest(*row, nginx.url(""), test::OfferMedia::Master);
  row->client = RequestClient::ofThisMachine();
  ASSERT_TRUE(commitDetection("three"));
  ASSERT_TRUE(waitForOffer());

  const std::string origin = "127.0.0.1:" + std::to_string(nginx.port());
  // The probe of the master playlist may take up to 10 s before the list appears.
  ASSERT_TRUE(test::waitFor([&] { return combo(Dialog::QualityList)->isVisible(); }, 10000)) << dialog.offerLine();
  EXPECT_EQ(dialog.offerLine(), origin + " \u00B7 master.m3u8 \u00B7 HLS \u00B7 0:04 \u00B7 640x360");
  ASSERT_EQ(combo(Dialog::QualityList)->count(), 3);
  EXPECT_EQ(combo(Dialog::QualityList)->itemText(1).toStdString(), "270p");
  // Row 0, the 640x360 variant, is preselected; picking row 1 turns the line to 480x270.
  EXPECT_EQ(combo(Dialog::QualityList)->currentIndex(), 0);
  EXPECT_TRUE(dialog.offerFacts().still);
  pick(Dialog::QualityList, 1);
  EXPECT_EQ(dialog.offerLine(), origin + " \u00B7 master.m3u8 \u00B7 HLS \u00B7 0:04 \u00B7 480x270");

  press(ui::IdOk);
  const DownloadJob& job = JobTable[0];
  ASSERT_EQ(job.currentState(), JobState::Queued);
  // The job records the pick as a height of 270, not as a row number.
  EXPECT_EQ(job.quality, (VariantQuality{VariantQuality::Pick::Height, 270}));
  // Runs the download of job 0 on this thread. The file then holds exactly the bytes of variant 1,
  // which shows the job fetched the picked variant.
  EXPECT_EQ(StreamDownloadThread(0), 0);
  EXPECT_EQ(std::filesystem::file_size(job.downloadPath), media.variantBytes(1));
}

// A video heard from another host is not probed: the text tracks its page names are all the
// offer knows, and the list shows them at once, the locale's language first chosen. An offer
// without any shows no list, and its job keeps the locale's language, whatever it then finds.
TEST_F(OptionsDialogTest, ThePagesSubtitlesAreChosenAtOnceAndAnOfferWithoutAnyKeepsTheLocalesLanguage) {
  const test::ScopedVariable locale("LC_ALL", "fr_BE.UTF-8");
  test::TempFolder program;
  ProgramFolder = program.withSlash();
  VideoFolder = ProgramFolder + "video/";
  std::filesystem::create_directories(program / "video");
  createAndSettle();
  EXPECT_FALSE(combo(Dialog::SubtitlesList)->isVisible());
  Detection* row = scratchDetection();
  test::setHttpRequest(*row, "http://10.9.8.7", "/lesson.mp4");
  // The client is not this machine, so the offer is not probed and knows only the page's text
  // tracks.
  row->client = {false, "10.9.8.7"};
  row->pageTextTracks = {{"http://10.9.8.7/en.vtt", "en", "English", true},
                         {"http://10.9.8.7/fr.vtt", "fr-BE", "", false}};
  ASSERT_TRUE(commitDetection("heard"));
  ASSERT_TRUE(waitForOffer());
  ASSERT_TRUE(combo(Dialog::SubtitlesList)->isVisible());
  EXPECT_EQ(combo(Dialog::SubtitlesList)->count(), 4);
  // Four rows are shown. The fr-BE track has no label but is listed as French, and it is chosen
  // because the locale is fr_BE.
  EXPECT_EQ(combo(Dialog::SubtitlesList)->currentText(), QStringLiteral("French"));
  // Row 3 is the last row, and the job stores it as "all".
  pick(Dialog::SubtitlesList, 3);
  press(ui::IdOk);
  EXPECT_EQ(JobTable[0].subtitles.text(), "all");

  detectHttp("http://videos.example.com", "/plain.mp4");
  ASSERT_TRUE(waitForOffer());
  EXPECT_FALSE(combo(Dialog::SubtitlesList)->isVisible());
  press(ui::IdOk);
  // With no tracks the list stays hidden, and the job still keeps "fr", the language part of
  // fr_BE.
  EXPECT_EQ(JobTable[1].subtitles.text(), "fr");
}

TEST_F(OptionsDialogTest, AFileOfferShowsItsSizeAndAStillThatTakesTheEmblemsPlaceAndRipples) {
  const test::OfferMedia& media = test::OfferMedia::get();
  peers::NginxServer nginx(media.root());
  createAndSettle();
  // StillArea is relative to the client area, so it is moved by the client origin before grabbing.
  const QRect stillArea = StillArea.translated(dialog.clientOrigin());
  const QImage emblem = dialog.grab(stillArea).toImage();
  detectHttp(nginx.url(""), test::OfferMedia::File);
  ASSERT_TRUE(waitForOffer());
  ASSERT_TRUE(test::waitFor([&] { return dialog.offerFacts().still.has_value(); }, 10000)) << dialog.offerLine();
  // For a plain file the line ends with its size in KB, and no quality list is shown.
  EXPECT_TRUE(dialog.offerLine().ends_with(" KB")) << dialog.offerLine();
  EXPECT_FALSE(combo(Dialog::QualityList)->isVisible());
  ASSERT_TRUE(test::waitFor([&] { return dialog.grab(stillArea).toImage() != emblem; }));
  const QImage still = dialog.grab(stillArea).toImage();
  test::sendMouse(&dialog, QEvent::MouseButtonPress, stillArea.center());
  EXPECT_TRUE(test::waitFor([&] { return dialog.grab(stillArea).toImage() != still; }));
}

// The threads of the process that run offer probes.
size_t probeThreads() {
  // Linux only: each entry in /proc/self/task is a thread, and its comm file holds the thread name
  // followed by a newline, hence the appended "\n".
  size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    count += test::readFile(task.path() / "comm") == std::string(ProbeSlots::ThreadName) + "\n" ? 1 : 0;
  }
  return count;
}

// Nine offers dismissed with Escape, as tried against the dialog, while their server trickles
// one byte every tenth of a second: files and playlists, whose probes would otherwise hold their
// connections for a second and for ten. Each probe ends with its offer: the server sees every
// connection closed soon after, and the process is left with no probe thread.
TEST_F(OptionsDialogTest, AnOfferDismissedEndsItsProbeConnectionAndThread) {
  // The scenario maps each path to the same 100000-byte file, sent one byte every 0.1 s. Even i
  // gives a file, odd i a playlist, for example "/offer0.mp4", "/offer1.m3u8" and "/offer2.mp4".
  constexpr size_t Offers = 9;
  test::TempFolder served;
  test::writeFile(served / "slow", std::string(100000, '#'));
  std::string scenario = "{";
  std::vector<std::string> paths;
  for (size_t i = 0; i < Offers; ++i) {
    paths.push_back("/offer" + std::to_string(i) + (i % 2 == 0 ? ".mp4" : ".m3u8"));
    scenario += (i > 0 ? ", \"" : "\"") + paths.back() + R"(": {"file": ")" + (served / "slow") +
                R"(", "responses": [{"chunk": 1, "chunk_pause": 0.1}]})";
  }
  peers::FaultHttpServer server(scenario + "}");
  ASSERT_TRUE(server.running());
  createAndSettle();

  for (size_t i = 0; i < Offers; ++i) {
    SCOPED_TRACE(paths[i]);
    Detection* row = scratchDetection();
    test::setHttpRequest(*row, server.url(""), paths[i]);
    row->client = RequestClient::ofThisMachine();
    ASSERT_TRUE(commitDetection(paths[i]));
    ASSERT_TRUE(waitForOffer());
    // Waiting for request i + 1 makes sure this offer's probe has connected before the offer is
    // dismissed.
    ASSERT_TRUE(server.waitForRequests(i + 1, std::chrono::seconds(10)));
    EXPECT_GE(probeThreads(), 1u);
    test::sendKey(&dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog.isVisible());
  }

  ASSERT_TRUE(server.waitForClosed(Offers, std::chrono::seconds(10)));
  // Each connection must close within 5 s, well before the trickle would finish.
  for (const double seconds : server.closedConnections()) EXPECT_LT(seconds, 5.0);
  EXPECT_TRUE(test::waitFor([] { return probeThreads() == 0; }, 5000)) << probeThreads() << " probe threads left";
  // Exactly nine requests: no probe is retried after its offer ends.
  EXPECT_EQ(server.requests().size(), Offers);
}

TEST_F(OptionsDialogTest, DenseScreensMoveTheControlsOnce) {
  DpiScale = computeDpiScale(120, 120);
  dialog.create();
  std::map<int, QRect> before;
  // The rectangles are read before the DPI timer fires, so they are unscaled.
  for (int id : {1, 2, 1003, 1004, 1005, 1006, 1007, 1008}) before[id] = dialog.controlRect(id);
  ASSERT_TRUE(test::waitFor([&] { return !dialog.timerRunning(Dialog::DpiTimer); }));
  // Left, top and width are multiplied by one factor and height by another, truncated to whole
  // pixels. For example, a left of 100 becomes int(85.71) = 85.
  const auto scaled = [](const QRect& r) {
    return QRect(static_cast<int>(r.left() * 0.8571000099182129), static_cast<int>(r.top() * 0.8571000099182129),
                 static_cast<int>(r.width() * 0.8571000099182129), static_cast<int>(r.height() * 0.8744000196456909));
  };
  for (int id : {1006, 1007, 1008}) EXPECT_EQ(dialog.controlRect(id), scaled(before[id])) << id;
  // These three controls are scaled, then moved 6 pixels down.
  for (int id : {1003, 1004, 1005}) EXPECT_EQ(dialog.controlRect(id), scaled(before[id]).translated(0, 6)) << id;
  // These two are scaled, moved 6 down and grow by one pixel in width and in height.
  for (int id : {1, 2}) {
    const QRect moved = scaled(before[id]);
    EXPECT_EQ(dialog.controlRect(id), QRect(moved.left(), moved.top() + 6, moved.width() + 1, moved.height() + 1))
        << id;
  }
}

}  // namespace
}  // namespace quillix
