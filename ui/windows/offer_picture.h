#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <optional>

#include "engine/media_still.h"

namespace quillix {

// Where the offer's own content sits in the water picture, in client pixels of the options
// dialog: the line under the heading, the still over the emblem between the option boxes and the
// buttons, and beside it the labels of the quality choice and, under it, the subtitle choice.
inline const QRect OfferLineArea(15, 78, 368, 16);
inline const QRect StillArea(119, 231, 160, 90);
inline const QRect QualityLabelArea(290, 238, 90, 16);
inline const QRect SubtitlesLabelArea(290, 280, 90, 16);

// The labels of the choices an offer shows beside the still.
struct ChoiceLabels {
  bool quality = false;
  bool subtitles = false;
};

// The water picture of an offer: the dialog's own picture (stored upside down, as the water
// keeps it) with `line` under the heading, the still over the emblem when there is one, and the
// labels of the choices that are shown. Returned upside down again, so that it ripples as the
// picture does.
QImage offerPicture(const QImage& storedPicture, const QString& line, const std::optional<MediaStill>& still,
                    ChoiceLabels labels);

}  // namespace quillix
