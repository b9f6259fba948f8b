#include "ui/windows/options_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <algorithm>
#include <optional>

#include "base/unicode_text.h"
#include "capture/detection_table.h"
#include "engine/app_startup.h"
#include "engine/job_naming.h"
#include "engine/offer.h"
#include "engine/offer_probe.h"
#include "engine/output_formats.h"
#include "engine/selection.h"
#include "platform/ui/messages.h"
#include "platform/ui/painter.h"
#include "platform/ui/resources.h"
#include "resources/skin_layout.h"
#include "ui/skin/dpi_layout.h"
#include "ui/skin/skin_button.h"
#include "ui/windows/offer_picture.h"
#include "ui/windows/window_handles.h"

namespace quillix {

bool RippleEnabled = true;

namespace {

using ui::ControlKind;
namespace Style = ui::WindowStyle;

constexpr int TemplateId = 133;
constexpr int SetupDelayMs = 100;
constexpr int OptionsSampleMs = 1000;
constexpr int DpiRelayoutDelayMs = 10;
constexpr int RippleFrameMs = 30;
constexpr int ButtonFadeStep = 20;
constexpr ui::Colour FieldGrey = ui::rgb(190, 190, 190);
const QRect Picture(skin::PictureLeft, skin::PictureTop, skin::PictureWidth, skin::PictureHeight);

// A mouse drop stirs a small ring; a click drops a large one.
struct Drop {
  int radius;
  int strength;
};
constexpr Drop MouseTrail{5, 50};
constexpr Drop Click{30, 300};

// The quality choice sits beside the still, under its label in the water picture, and the
// subtitle choice under it in the same way.
constexpr ui::UnitRect QualityField{193, 147, 60, 12};
constexpr ui::UnitRect SubtitlesField{193, 171, 60, 12};

// Every offer of the run is numbered, across dialogs, so that the facts of one are never shown
// with another.
int64_t LastOffer = 0;

// After a re-layout on a dense screen the check boxes and buttons sit a little lower, and the
// buttons grow by a pixel, to stay on their frames in the face.
constexpr int CheckAndButtonDrop = 6;

std::vector<std::string> formatTexts() {
  std::vector<std::string> texts;
  for (const ConversionProfile& profile : FormatTable) texts.emplace_back(profile.listText);
  return texts;
}

std::vector<std::string> folderTexts() { return {FolderChoices.begin(), FolderChoices.end()}; }

ui::DialogTemplate optionsTemplate() {
  ui::DialogTemplate dialog;
  dialog.id = TemplateId;
  dialog.width = skin::OptionsDialogSize.width;
  dialog.height = skin::OptionsDialogSize.height;
  dialog.style = Style::Popup | Style::Caption;
  const uint32_t field = Style::Visible | Style::TabStop;
  dialog.controls.emplace_back(OptionsDialog::NameEdit, ControlKind::Edit, skin::OptionsFields[0], "",
                               field | ui::EditStyle::AutoHScroll);
  dialog.controls.emplace_back(OptionsDialog::FormatList, ControlKind::ComboBox, skin::OptionsFields[1], "", field,
                               formatTexts());
  dialog.controls.emplace_back(OptionsDialog::FolderList, ControlKind::ComboBox, skin::OptionsFields[2], "", field,
                               folderTexts());
  dialog.controls.emplace_back(OptionsDialog::QualityList, ControlKind::ComboBox, QualityField, "", Style::TabStop);
  dialog.controls.emplace_back(OptionsDialog::SubtitlesList, ControlKind::ComboBox, SubtitlesField, "", Style::TabStop);
  const std::array<int, 3> boxes = {OptionsDialog::DeleteFlvBox, OptionsDialog::WaterEffectBox,
                                    OptionsDialog::NoConversionBox};
  for (size_t i = 0; i < boxes.size(); ++i) {
    dialog.controls.emplace_back(boxes[i], ControlKind::Button, skin::OptionsCheckBoxes[i], "",
                                 field | ui::ButtonStyle::AutoCheckBox);
  }
  const std::array<const char*, 2> captions = {"Download", "Cancel"};
  const std::array<uint32_t, 2> kinds = {ui::ButtonStyle::DefaultPushButton, ui::ButtonStyle::PushButton};
  for (size_t i = 0; i < skin::OptionsButtons.size(); ++i) {
    dialog.controls.emplace_back(skin::OptionsButtons[i].id, ControlKind::Button, skin::OptionsButtons[i].rect,
                                 captions[i], field | kinds[i]);
  }
  return dialog;
}

QComboBox* comboOf(const ui::Window& window, int id) { return window.control<QComboBox>(id); }

}  // namespace

OptionsDialog::OptionsDialog(QWidget* owner) : SkinDialog(owner) {
  for (const skin::ButtonLayout& button : skin::OptionsButtons) {
    bindControl(button.id,
                [](const ui::ControlTemplate& control, QWidget* parent) { return new SkinButton(control, parent); });
  }
}

void OptionsDialog::create() { ui::Window::create(optionsTemplate()); }

void OptionsDialog::onInitDialog() {
  applySkin(skin::OptionsFaceId);
  keepClientArea(Picture);
  OptionsDialogHandle = this;

  picture_ = ui::loadBitmap(skin::RipplePictureId);
  water_.createFromPicture(picture_, skin::PictureWidth, skin::PictureHeight);
  shownWater_.createFromPicture(picture_, skin::PictureWidth, skin::PictureHeight);
  ripple_.create(skin::PictureWidth, skin::PictureHeight);

  // The water and the option boxes only change while an offer is shown: their timers run then.
  setTimer(SetupTimer, SetupDelayMs);
  setTimer(OfferTimer, OfferPollMs);
  setTimer(DpiTimer, DpiRelayoutDelayMs);

  for (const skin::ButtonLayout& layout : skin::OptionsButtons) {
    auto* button = control<SkinButton>(layout.id);
    button->setBitmaps(layout.normalBitmap, layout.highlightBitmap, layout.highlightBitmap, 0, 0, 0,
                       static_cast<int16_t>(DrawMode::Fade), 0, 0);
    button->setFade(layout.normalBitmap, layout.highlightBitmap, ButtonFadeStep);
  }
}

void OptionsDialog::onTimer(int id) {
  switch (id) {
    case SetupTimer:
      stopTimer(SetupTimer);
      applyInitialChoices();
      sampleOptionBoxes();
      break;
    case OptionsTimer:
      sampleOptionBoxes();
      break;
    case OfferTimer:
      offerNextDetection();
      break;
    case DpiTimer:
      stopTimer(DpiTimer);
      relayoutForDpi();
      break;
    case RippleTimer:
      if (OfferOpen) {
        stepWater();
      } else {
        stopTimer(RippleTimer);
      }
      break;
    default:
      break;
  }
}

void OptionsDialog::applyInitialChoices() {
  comboOf(*this, FormatList)->setCurrentIndex(0);
  comboOf(*this, FolderList)->setCurrentIndex(0);
  checkButton(DeleteFlvBox, true);
  checkButton(WaterEffectBox, true);
  checkButton(NoConversionBox, false);
  setControlText(NameEdit, std::string(UseDefaultName));
  setTopmost(true);
  SelectFormat(comboOf(*this, FormatList)->currentIndex());
  showSelection();
}

void OptionsDialog::offerNextDetection() {
  if (!TakeNextDetection()) return;
  stopTimer(OfferTimer);
  setTimer(RippleTimer, RippleFrameMs);
  setTimer(OptionsTimer, OptionsSampleMs);
  // The offer comes up on top, but takes the keyboard only from the program's own windows: a key
  // meant for another program must not name, accept or cancel a download.
  showWithoutStealingFocus();
  ui::sendMessage(this, PrepareOfferMessage);
}

intptr_t OptionsDialog::onMessage(uint32_t message, intptr_t, intptr_t) {
  if (message == PrepareOfferMessage) prepareOffer();
  return 0;
}

// Each offer starts in the name field with the placeholder selected, so that typing replaces it
// whichever control the last offer left the focus in.
void OptionsDialog::prepareOffer() {
  centerOnDesktop();
  setControlText(NameEdit, std::string(UseDefaultName));
  focusControl(NameEdit);
  setWindowText("Download from " + escapedText(DetectionTable[static_cast<size_t>(OfferedDetection)].host));
  probeOffer();
}

void OptionsDialog::probeOffer() {
  const OfferedRequest request = copyRequest(DetectionTable[static_cast<size_t>(OfferedDetection)]);
  offer_ = ++LastOffer;
  offerFacts_ = describeRequest(request);
  subtitlesPicked_ = false;
  showOfferFacts();
  // The application outlives every window, so the facts can always be handed over; the dialog is
  // looked up once they are on this thread, and may be gone by then.
  probe_.cancel();
  probe_ = startOfferProbe(request, [offer = offer_](OfferFacts facts) {
    ui::runOnUiThread(QCoreApplication::instance(), [offer, facts = std::move(facts)] {
      if (auto* dialog = dynamic_cast<OptionsDialog*>(OptionsDialogHandle.data()))
        dialog->takeProbedFacts(offer, facts);
    });
  });
}

void OptionsDialog::takeProbedFacts(int64_t offer, OfferFacts facts) {
  if (offer != offer_ || !OfferOpen) return;
  offerFacts_ = std::move(facts);
  showOfferFacts();
}

void OptionsDialog::showOfferFacts() {
  fillQualityList();
  fillSubtitlesList();
  showOfferPicture();
}

// The best is preselected: a job fetches it unless the person picks another.
void OptionsDialog::fillQualityList() {
  qualityChoices_ = qualityChoices(offerFacts_);
  QComboBox* list = comboOf(*this, QualityList);
  {
    const QSignalBlocker quiet(list);
    list->clear();
    for (const QualityChoice& choice : qualityChoices_) list->addItem(QString::fromStdString(choice.text));
    const auto preselected =
        std::find_if(qualityChoices_.begin(), qualityChoices_.end(),
                     [](const QualityChoice& choice) { return choice.quality == VariantQuality{}; });
    list->setCurrentIndex(static_cast<int>(preselected - qualityChoices_.begin()));
  }
  list->setVisible(!qualityChoices_.empty());
}

// The list starts from the locale's language when it is offered, else from None. Languages the
// server tells later join the list; an entry the person picked stays picked.
void OptionsDialog::fillSubtitlesList() {
  const std::optional<SubtitleChoice> picked = subtitlesPicked_ ? chosenSubtitles() : std::nullopt;
  subtitleChoices_ = subtitleChoices(offerFacts_);
  QComboBox* list = comboOf(*this, SubtitlesList);
  {
    const QSignalBlocker quiet(list);
    list->clear();
    for (const SubtitleEntry& entry : subtitleChoices_) list->addItem(QString::fromStdString(entry.text));
    size_t row = preselectedSubtitleEntry(subtitleChoices_, messagesLocale());
    const auto same = [&picked](const SubtitleEntry& entry) { return picked && entry.choice == *picked; };
    if (const auto kept = std::find_if(subtitleChoices_.begin(), subtitleChoices_.end(), same);
        kept != subtitleChoices_.end()) {
      row = static_cast<size_t>(kept - subtitleChoices_.begin());
    }
    list->setCurrentIndex(static_cast<int>(row));
  }
  list->setVisible(!subtitleChoices_.empty());
}

std::optional<SubtitleChoice> OptionsDialog::chosenSubtitles() const {
  const int row = comboOf(*this, SubtitlesList)->currentIndex();
  if (row < 0 || static_cast<size_t>(row) >= subtitleChoices_.size()) return std::nullopt;
  return subtitleChoices_[static_cast<size_t>(row)].choice;
}

void OptionsDialog::showOfferPicture() {
  offerLine_ = quillix::offerLine(offerFacts_);
  const QImage picture = offerPicture(picture_, QString::fromStdString(offerLine_), offerFacts_.still,
                                      {!qualityChoices_.empty(), !subtitleChoices_.empty()});
  water_.createFromPicture(picture, skin::PictureWidth, skin::PictureHeight);
  shownWater_.createFromPicture(picture, skin::PictureWidth, skin::PictureHeight);
  update(Picture.translated(clientOrigin()));
}

// Another quality is another picture size: the line says which one will be fetched.
void OptionsDialog::pickQuality() {
  const int row = comboOf(*this, QualityList)->currentIndex();
  if (row < 0 || static_cast<size_t>(row) >= qualityChoices_.size()) return;
  offerFacts_.chosenVariant = qualityChoices_[static_cast<size_t>(row)].variant;
  showOfferPicture();
}

VariantQuality OptionsDialog::chosenQuality() const {
  const int row = comboOf(*this, QualityList)->currentIndex();
  if (row < 0 || static_cast<size_t>(row) >= qualityChoices_.size()) return {};
  return qualityChoices_[static_cast<size_t>(row)].quality;
}

void OptionsDialog::onCommand(int id, int code) {
  if (id == FormatList && code == ui::Notify::SelectionChanged) {
    SelectFormat(comboOf(*this, FormatList)->currentIndex());
    showSelection();
  } else if (id == FolderList && code == ui::Notify::SelectionChanged) {
    SelectOutputFolder(comboOf(*this, FolderList)->currentIndex());
    showSelection();
  } else if (id == QualityList && code == ui::Notify::SelectionChanged) {
    pickQuality();
  } else if (id == SubtitlesList && code == ui::Notify::SelectionChanged) {
    subtitlesPicked_ = true;
  } else if (id == WaterEffectBox && code == ui::Notify::Clicked) {
    RippleEnabled = !RippleEnabled;
  } else if (id == NoConversionBox && code == ui::Notify::Clicked) {
    // Without a conversion the download is the only copy of the video, so any change here clears
    // "Delete FLV files"; the user may set it again deliberately.
    checkButton(DeleteFlvBox, false);
  } else {
    SkinDialog::onCommand(id, code);
  }
}

// Picking an iPod format moves the folder list to iTunes and back; both lists show the result.
void OptionsDialog::showSelection() {
  comboOf(*this, FormatList)->setCurrentIndex(ShownSelection.formatRow);
  comboOf(*this, FolderList)->setCurrentIndex(ShownSelection.folderRow);
}

void OptionsDialog::onOk() {
  AcceptOffer(controlText(NameEdit), chosenQuality(), chosenSubtitles());
  endOffer();
  if (MainWindowHandle != nullptr) MainWindowHandle->showWindow(ui::ShowCommand::ShowNormal);
}

void OptionsDialog::onCancel() {
  DropOffer();
  endOffer();
}

// Hidden, the dialog has no water to move and no boxes the user can change: the last choices are
// taken now and only the poll for the next offer keeps running. Whatever the probe of the offer
// still fetches or decodes is of no use now, and it ends at once.
void OptionsDialog::endOffer() {
  probe_.cancel();
  showWindow(ui::ShowCommand::Hide);
  stopTimer(RippleTimer);
  stopTimer(OptionsTimer);
  sampleOptionBoxes();
  setTimer(OfferTimer, OfferPollMs);
}

void OptionsDialog::sampleOptionBoxes() {
  DeleteSourceFlv = isButtonChecked(DeleteFlvBox);
  NoConversion = isButtonChecked(NoConversionBox);
}

void OptionsDialog::onPaint(ui::Painter& painter) {
  SkinDialog::onPaint(painter);
  shownWater_.draw(painter, Picture.left(), Picture.top());
}

void OptionsDialog::stepWater() {
  ripple_.step(water_.pixels32(), shownWater_.pixels32());
  update(Picture.translated(clientOrigin()));
}

bool OptionsDialog::stirWater(QPoint client, int radius, int strength) {
  if (!RippleEnabled || !OfferOpen || !Picture.contains(client)) return false;
  // The images are stored bottom row first, so the picture's rows count up from its bottom edge.
  ripple_.drop(client.x() - Picture.left(), Picture.bottom() + 1 - client.y(), radius, strength, ripple_.page());
  if (!timerRunning(RippleTimer)) setTimer(RippleTimer, RippleFrameMs);
  return true;
}

void OptionsDialog::onMouseMove(QPoint client) {
  if (stirWater(client, MouseTrail.radius, MouseTrail.strength)) stepWater();
}

void OptionsDialog::onLeftButtonDown(QPoint client) { stirWater(client, Click.radius, Click.strength); }

std::optional<ui::Colour> OptionsDialog::onControlColour(int) { return FieldGrey; }

void OptionsDialog::relayoutForDpi() {
  if (!DpiScale.scaled) return;
  for (int id : {NameEdit, FormatList, FolderList}) moveControl(id, scaledForDpi(controlRect(id), DpiScale), true);
  moveControl(QualityList, scaledForDpi(controlRect(QualityList), DpiScale), !qualityChoices_.empty());
  moveControl(SubtitlesList, scaledForDpi(controlRect(SubtitlesList), DpiScale), !subtitleChoices_.empty());
  for (int id : {DeleteFlvBox, WaterEffectBox, NoConversionBox}) {
    moveControl(id, scaledForDpi(controlRect(id), DpiScale).translated(0, CheckAndButtonDrop), true);
  }
  for (const skin::ButtonLayout& button : skin::OptionsButtons) {
    QRect moved = scaledForDpi(controlRect(button.id), DpiScale).translated(0, CheckAndButtonDrop);
    moved.setSize(moved.size() + QSize(1, 1));
    moveControl(button.id, moved, true);
  }
}

}  // namespace quillix
