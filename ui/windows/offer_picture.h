#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <optional>

#include "engine/media_still.h"

namespace quillix {

// Where the offer's own content sits in the water picture, in client pixels of the options
// dialog: the line under the heading, the still over the emblem between the option boxes and the
// buttons, and the label of the quality choice beside it.
inline const QRect OfferLineArea(15, 78, 368, 16);
inline const QRect StillArea(119, 231, 160, 90);
inline const QRect QualityLabelArea(290, 238, 90, 16);

// The water picture of an offer: the dialog's own picture (stored upside down, as the water
// keeps it) with `line` under the heading, the still over the emblem when there is one, and the
// label of the quality choice when the choice is shown. Returned upside down again, so that it
// ripples as the picture does.
QImage offerPicture(const QImage& storedPicture, const QString& line, const std::optional<MediaStill>& still,
                    bool withQualityLabel);

}  // namespace quillix
