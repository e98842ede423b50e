#pragma once

// What the CW decoder takes and gives, apart from the decoder itself: for its stages and for what reads its output.

#include <string>
#include <vector>

namespace qualt1::morse {

// One decoded character, a word gap (' ') or a pause that ends a transmission ('\n').
struct DecodedSymbol {
    char character = 0;
    double time = 0;        // seconds from the start of the recording
    double confidence = 0;  // 0 to 1
    bool framed = false;    // a character of a frame the decoder read as one (whole, or word by word in its places)
    // For a character of a frame read whole: the character its reading holds there, even where it is in doubt
    // ('?' above); 0 for any other symbol.
    char reading = 0;
};

// A beacon frame as the decoder heard it, for what weighs one reception against another: its 29 characters as
// shown ('?' where in doubt), as read (the reading's best in every place, even where in doubt), each one's
// certainty (0 to 1), and when its kind letter and its last character began, in seconds from the start of the
// recording.
struct HeardFrame {
    std::string text;
    std::string reading;
    std::vector<double> certainty;
    double time = 0, lastTime = 0;
};

struct DecoderOptions {
    int sampleRate = 8000;        // 8 to 48 kHz
    double toneHz = 700;          // the tone to read (the skimmer's tone finder finds it)
    double driftHzPerSecond = 0;  // how fast the given tone drifts at first (the follower then measures it)
};

}  // namespace qualt1::morse
