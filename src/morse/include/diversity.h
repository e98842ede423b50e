#pragma once

#include <vector>

#include "skimmer.h"

namespace qualt1::morse {

// Several receivers heard as one: the lines each receiver decoded of one pass (a recording's channels, or the
// recordings of several antennas or stations), their times counted from one start. The nulls of a tumbling
// satellite's pattern and of the ionosphere's fading fall at different times at each receiver, so that what one
// lost another often heard.
//
// The readings of one transmission are the frames the receivers read with their kind letters begun within
// sameFrameSeconds of the one before. They come out as one frame: in each place the character that the receivers
// that read it surely agree on, its certainty theirs together; "?" where none read it surely, or where two read it
// surely and differently, for a wrong value must never pass for a good one. A reading whose kind letter is in doubt
// is no frame the decoder shows, and vouches for nothing. The line keeps the marker where any receiver heard it,
// the first reading's time, the surest reading's tone and the best signal-to-noise ratio. A line of other text
// comes out once where several receivers read it alike at about the same time, and not at all where it falls
// within a transmission read as a frame, on its tone (a marker, or a part of one, heard on a line of its own). The
// lines come out in the order of their times.
std::vector<SignalLine> combineReceivers(const std::vector<std::vector<SignalLine>>& receivers);

// How close together the kind letters of two readings of one frame begin, in seconds.
inline constexpr double sameFrameSeconds = 3;

}  // namespace qualt1::morse
