#pragma once

#include <QRect>
#include <optional>

#include "engine/offer_facts.h"
#include "engine/offer_probe.h"
#include "ui/skin/dib_image.h"
#include "ui/skin/skin_dialog.h"
#include "ui/skin/water_ripple.h"

namespace quillix {

// The mouse stirs the water picture while this is set; the "Water Effect" box toggles it.
extern bool RippleEnabled;

// The skinned dialog through which every detected video becomes a job. Hidden, it polls for the
// next detection every 500 ms and does nothing else; when one arrives it shows itself on top of everything, titled
// "Download from " and the video's host, and lets the user pick a name, format, folder and
// options. Download creates the job and Cancel drops the video; either way it hides and polls
// again. Its format, folder and option choices stay in effect for later videos and conversions.
// Under the heading a line says what is on offer; a worker learns the rest from the server while
// the offer is shown (size, length, picture size, a still that takes the emblem's place in the
// water) and, for a stream of several pictures, the person may pick the quality, and for a video
// with subtitles, the languages to keep.
class OptionsDialog : public SkinDialog {
 public:
  static constexpr int DeleteFlvBox = 1003;
  static constexpr int WaterEffectBox = 1004;
  static constexpr int NoConversionBox = 1005;
  static constexpr int NameEdit = 1006;
  static constexpr int FormatList = 1007;
  static constexpr int FolderList = 1008;
  static constexpr int QualityList = 1013;
  static constexpr int SubtitlesList = 1014;

  static constexpr int SetupTimer = 0;
  static constexpr int OptionsTimer = 1;
  static constexpr int OfferTimer = 2;
  static constexpr int DpiTimer = 3;
  static constexpr int RippleTimer = 1980;
  static constexpr int OfferPollMs = 500;

  static constexpr uint32_t PrepareOfferMessage = 0x5F4;

  explicit OptionsDialog(QWidget* owner = nullptr);

  // Builds the dialog, hidden, from its dialog template (133) and sets OptionsDialogHandle.
  void create();

  intptr_t onMessage(uint32_t message, intptr_t wParam, intptr_t lParam) override;

  // What the dialog says of the offer shown now.
  const OfferFacts& offerFacts() const { return offerFacts_; }
  // The line under the heading.
  const std::string& offerLine() const { return offerLine_; }

 protected:
  void onInitDialog() override;
  void onCommand(int id, int code) override;
  void onOk() override;
  void onCancel() override;
  void onTimer(int id) override;
  void onPaint(ui::Painter& painter) override;
  void onMouseMove(QPoint client) override;
  void onLeftButtonDown(QPoint client) override;
  std::optional<ui::Colour> onControlColour(int id) override;

 private:
  void applyInitialChoices();
  void offerNextDetection();
  void prepareOffer();
  void endOffer();
  // Copies the "Delete FLV files" and "No conversion" boxes to the choices the workers read.
  void sampleOptionBoxes();
  void showSelection();
  // Drops a ring where the mouse is, when the water responds to the mouse now.
  bool stirWater(QPoint client, int radius, int strength);
  void stepWater();
  void relayoutForDpi();
  // Starts learning what the offer's request does not tell; the facts come back on this thread.
  void probeOffer();
  void takeProbedFacts(int64_t offer, OfferFacts facts);
  // Shows the facts: the line and the still in the water, the quality choice when there is one.
  void showOfferFacts();
  void fillQualityList();
  void showOfferPicture();
  void pickQuality();
  VariantQuality chosenQuality() const;
  void fillSubtitlesList();
  // Nothing while the offer shows no languages: the job then keeps those of the locale's.
  std::optional<SubtitleChoice> chosenSubtitles() const;

  DibImage water_;
  DibImage shownWater_;
  WaterRipple ripple_;
  QImage picture_;
  OfferFacts offerFacts_;
  std::string offerLine_;
  std::vector<QualityChoice> qualityChoices_;
  std::vector<SubtitleEntry> subtitleChoices_;
  bool subtitlesPicked_ = false;  // the person picked an entry of this offer's subtitle list
  int64_t offer_ = 0;             // which offer is shown, so that the facts of an earlier one are not taken
  ProbeHandle probe_;             // of the offer shown; it ends with the offer
};

}  // namespace quillix
