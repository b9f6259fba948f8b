// The offers of a file, an HLS stream of three variants and an RTMP stream as a person sees them
// on a real X server: the line under the heading, the still in place of the emblem rippling under
// the real pointer, the quality choice, and the subtitle choice of a stream picked with real
// events. Screenshots go to build/ui-render/.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <filesystem>

#include "capture/detection_table.h"
#include "engine/folders.h"
#include "engine/job_table.h"
#include "engine/offer.h"
#include "tests/peers/http_peers.h"
#include "tests/peers/nginx_rtmp_server.h"
#include "tests/support/files.h"
#include "tests/support/offer_media.h"
#include "tests/support/scoped_variable.h"
#include "tests/ui/qt_support.h"
#include "tests/ui/x11_support.h"
#include "ui/windows/offer_picture.h"
#include "ui/windows/options_dialog.h"

namespace quillix {
namespace {

class OfferOnX11 : public testing::Test {
 protected:
  void SetUp() override {
    if (!x11::available()) GTEST_SKIP() << "no X server";
    clearTables();
    OfferOpen = false;
    RippleEnabled = true;
    ui::DialogTemplate plain;
    plain.width = 100;
    plain.height = 40;
    owner.create(plain);
    dialog.create();
  }

  // Offers the committed detection, waits for its still, stirs the still with the real pointer
  // and keeps a screenshot of the dialog; then drops the offer.
  void showOffer(const QString& screenshot, const std::function<void()>& beforeShot = {}) {
    ASSERT_TRUE(test::waitFor([&] { return dialog.isVisible(); }));
    ASSERT_TRUE(test::waitFor([&] { return dialog.offerFacts().still.has_value(); }, 10000)) << dialog.offerLine();
    if (beforeShot) beforeShot();
    const QRect area = dialog.frameGeometry();
    const QRect still = StillArea.translated(dialog.mapToGlobal(dialog.clientOrigin()));
    ASSERT_TRUE(test::waitFor([&] { return x11::grabScreen(still) != plainEmblem(); }));
    const QImage calm = x11::grabScreen(still);
    for (int step = 0; step < 6; ++step) {
      const QPoint at = still.topLeft() + QPoint(20 + step * 24, 30 + (step % 2) * 30);
      ASSERT_TRUE(x11::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y())}));
    }
    x11::xdotool({"click", "1"});
    EXPECT_TRUE(test::waitFor([&] { return x11::grabScreen(still) != calm; })) << "the still ripples";
    EXPECT_TRUE(x11::saveScreenshot(x11::grabScreen(area), screenshot));
    test::sendKey(&dialog, Qt::Key_Escape);
    ASSERT_TRUE(test::waitFor([&] { return !dialog.isVisible(); }));
  }

  // What the emblem area shows without an offer's still, read once from the dialog's own picture.
  QImage plainEmblem() {
    if (emblem_.isNull()) emblem_ = dialog.grab(StillArea.translated(dialog.clientOrigin())).toImage();
    return emblem_;
  }

  ui::Window owner;
  OptionsDialog dialog{&owner};
  QImage emblem_;
};

TEST_F(OfferOnX11, AFileAStreamOfThreeVariantsAndAnRtmpStreamEachSayWhatTheyOffer) {
  const test::OfferMedia& media = test::OfferMedia::get();
  peers::NginxServer nginx(media.root());
  peers::NginxRtmpServer rtmpServer(media.root());
  ASSERT_TRUE(rtmpServer.running());
  plainEmblem();
  const std::string port = std::to_string(nginx.port());

  Detection* file = scratchDetection();
  test::setHttpRequest(*file, nginx.url(""), test::OfferMedia::File);
  file->client = RequestClient::ofThisMachine();
  ASSERT_TRUE(commitDetection("file"));
  showOffer(QStringLiteral("x11-offer-file.png"));

  Detection* stream = scratchDetection();
  test::setHttpRequest(*stream, nginx.url(""), test::OfferMedia::Master);
  stream->client = RequestClient::ofThisMachine();
  ASSERT_TRUE(commitDetection("stream"));
  showOffer(QStringLiteral("x11-offer-hls.png"), [&] {
    auto* quality = dialog.control<QComboBox>(OptionsDialog::QualityList);
    ASSERT_TRUE(test::waitFor([&] { return quality->isVisible(); }));
    EXPECT_EQ(quality->currentText(), QStringLiteral("360p"));
    quality->setCurrentIndex(1);
    emit quality->activated(1);
    EXPECT_EQ(dialog.offerLine(), "127.0.0.1:" + port + " \u00B7 master.m3u8 \u00B7 HLS \u00B7 0:04 \u00B7 480x270");
  });

  Detection* rtmp = scratchDetection();
  test::setRtmpRequest(*rtmp, rtmpServer.port(), test::OfferMedia::Flv);
  rtmp->client = RequestClient::ofThisMachine();
  ASSERT_TRUE(commitDetection("rtmp"));
  showOffer(QStringLiteral("x11-offer-rtmp.png"));
  EXPECT_EQ(dialog.offerLine(), "127.0.0.1:" + std::to_string(rtmpServer.port()) +
                                    " \u00B7 clip.flv \u00B7 RTMP \u00B7 0:04 \u00B7 640x360");
}

QPoint centreOf(const QWidget& widget) { return widget.mapToGlobal(widget.rect().center()); }

bool clickAt(QPoint at) {
  return x11::xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
}

// A stream with subtitles in English and French, offered to a person whose locale is British
// English: the list starts from English, the person opens it with a real click, moves to French
// with real keys and presses Download with the real pointer, and the job keeps French.
TEST_F(OfferOnX11, AStreamsSubtitleLanguagesArePickedWithRealEventsAndTheJobKeepsThePick) {
  const test::ScopedVariable locale("LC_ALL", "en_GB.UTF-8");
  const test::OfferMedia& media = test::OfferMedia::get();
  peers::NginxServer nginx(media.root());
  const test::TempFolder program;
  ProgramFolder = program.withSlash();
  VideoFolder = ProgramFolder + "video/";
  std::filesystem::create_directories(program / "video");

  Detection* stream = scratchDetection();
  test::setHttpRequest(*stream, nginx.url(""), test::writeSubtitledMaster(media));
  stream->client = RequestClient::ofThisMachine();
  ASSERT_TRUE(commitDetection("subtitled"));
  ASSERT_TRUE(test::waitFor([&] { return dialog.isVisible(); }));
  auto* subtitles = dialog.control<QComboBox>(OptionsDialog::SubtitlesList);
  ASSERT_TRUE(test::waitFor([&] { return subtitles->isVisible(); }, 10000)) << dialog.offerLine();
  QStringList entries;
  for (int i = 0; i < subtitles->count(); ++i) entries << subtitles->itemText(i);
  EXPECT_EQ(entries, QStringList({"None", "English", "French", "All"}));
  EXPECT_EQ(subtitles->currentText(), QStringLiteral("English"));
  EXPECT_TRUE(dialog.control<QComboBox>(OptionsDialog::QualityList)->isVisible())
      << "both choices, one above the other";

  ASSERT_TRUE(clickAt(centreOf(*subtitles)));
  ASSERT_TRUE(test::waitFor([&] { return subtitles->view()->isVisible(); }));
  const QRect area = dialog.frameGeometry().united(subtitles->view()->window()->frameGeometry());
  EXPECT_TRUE(x11::saveScreenshot(x11::grabScreen(area), QStringLiteral("x11-offer-subtitles-open.png")));
  ASSERT_TRUE(x11::xdotool({"key", "Down", "Return"}));
  ASSERT_TRUE(test::waitFor([&] { return !subtitles->view()->isVisible(); }));
  EXPECT_EQ(subtitles->currentText(), QStringLiteral("French"));
  test::waitFor([] { return false; }, 300);  // the closed list's window leaves the screen
  EXPECT_TRUE(x11::saveScreenshot(x11::grabScreen(dialog.frameGeometry()), QStringLiteral("x11-offer-subtitles.png")));

  ASSERT_TRUE(clickAt(centreOf(*dialog.control<QWidget>(ui::IdOk))));
  ASSERT_TRUE(test::waitFor([&] { return !dialog.isVisible(); }));
  ASSERT_EQ(JobTable[0].currentState(), JobState::Queued);
  EXPECT_EQ(JobTable[0].subtitles.text(), "fr");
}

}  // namespace
}  // namespace quillix
