#pragma once

#include <cstddef>
#include <memory>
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

// The least signal-to-noise ratio (in 2500 Hz, as the decoder measures it) at which a frame read from channels
// combined before decoding (ChannelCombiner) is taken: below it, what the combining does to the noise is not
// vouched for as a receiver's own audio is.
inline constexpr double leastCombinedSnrDb = 1;

}  // namespace qualt1::morse

namespace qualt1::morse {

// The channels of one recording that are receivers of the same signal sample for sample (two antennas of another
// polarisation on one recorder, two receivers on one sound card), combined before they are decoded, as diversity
// receivers combine them: maximal-ratio combining in each band of a short-time spectrum (bands of 31 Hz and a
// new spectrum every 16 ms at 8 kHz; bands of 21 to 23 Hz and a spectrum every 21 to 23 ms at 11 to 48 kHz). In each
// band each channel is turned to the phase of the strongest and weighed by its signal's amplitude over its noise power,
// both measured over the quarter second about that moment; the noise of the sum is brought back to about the first
// channel's. Where a channel's signal fades, the others carry it; noise alone stays noise. The combined audio comes out
// about 0.15 s late; finish() gives the rest. Channels of different signals, or of one signal on different tones, gain
// nothing.
class ChannelCombiner {
public:
    ChannelCombiner(int sampleRate, std::size_t channels);
    ~ChannelCombiner();
    ChannelCombiner(const ChannelCombiner&) = delete;
    ChannelCombiner& operator=(const ChannelCombiner&) = delete;

    // Takes the same number of new samples of each channel and appends the combined samples ready to out.
    void process(const std::vector<std::vector<float>>& channels, std::vector<float>& out);
    // Appends the combined samples still held back.
    void finish(std::vector<float>& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qualt1::morse
