/*
 * Turns the command line into an Options value or a UsageError holding the message to print, and
 * holds the help text. The work has two stages: a loop over the arguments checks each value by
 * itself, then a series of checks judges the combinations, which have to wait for the loop's end
 * because options may come in any order. The first check that fails returns at once, so one run
 * reports one mistake. Later checks build on earlier ones, on the batch flag above all, so their
 * order matters. The archive commands dereference optionals without testing them and rely on these
 * checks having passed.
 */
#include "command_options.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "archive.h"
#include "frame_format.h"
#include "quoted_name.h"
#include "sids_form.h"
#include "utc_time.h"

namespace qualt1::cli {

// The ranges and defaults in this text are written by hand and nothing ties them to the parser:
// 100 to 3000 Hz for --tone, 8000 to 48000 for --rate, 1 to 16 for --channels and 1-24 for
// --channel are checked separately in parseOptions. Change both places together.
const std::string_view usageText =
    "Usage: qualt1-decode [--format csv|json] [--diagnostics] [--valid-only]\n"
    "                     [--audio | --raw s16le|f32le --rate HZ [--channels N] | --udp [HOST:]PORT]\n"
    "                     [--text] [--tone HZ] [--archive ARCHIVE [--station NAME]] [FILE]\n"
    "       qualt1-decode --archive ARCHIVE --query --channel N [--station NAME] [--from ISO]\n"
    "                     [--to ISO]\n"
    "       qualt1-decode --archive ARCHIVE [--station NAME] --import CSV\n"
    "       qualt1-decode --audio|--raw ...|--udp ... --forward URL [--forward-dry-run]\n"
    "                     [--forward-ca PEM] --station CALL --norad-id N --location LAT,LON [FILE]\n"
    "       qualt1-decode --audio [-j N] [--archive ...] [--forward ...] FILE|FOLDER...\n"
    "Decodes QUALT-1 CW telemetry frames from beacon text.\n"
    "\n"
    "Reads FILE, or standard input when FILE is missing or \"-\". Lines end with LF, CR LF or CR.\n"
    "\n"
    "  --format csv    one CSV row per frame (the default)\n"
    "  --format json   one JSON object per frame (JSON Lines)\n"
    "  --diagnostics   print each line's diagnostic entry (length, two blanks, normalised line)\n"
    "                  instead of frames\n"
    "  --valid-only    leave out frames with a field that is not a cut-number pair or a mode that\n"
    "                  is not two figures\n"
    "  --audio         FILE (or standard input) is a recording of the beacon: WAV, FLAC, OGG Vorbis\n"
    "                  or Opus, MP3, AIFF or another format libsndfile reads; decode the Morse of\n"
    "                  every keyed signal from 200 to 3000 Hz first; frames get the time their\n"
    "                  transmission began (seconds), in a last column or field\n"
    "  --text          with --audio: print the decoded text instead of frames, each line after\n"
    "                  the tone of the signal that sent it (\" 700 Hz  HI HI DE ...\")\n"
    "  --tone HZ       with --audio: decode only the signal on this tone (100 to 3000 Hz)\n"
    "  --raw s16le|f32le  like --audio, for headerless samples (signed 16-bit or 32-bit float,\n"
    "                  little-endian, channels interleaved) as a receiver pipes them\n"
    "  --udp [HOST:]PORT  like --audio, for audio sent over UDP as gqrx and SDR++ send it (signed\n"
    "                  16-bit little-endian, 48000 Hz and mono unless --rate and --channels say\n"
    "                  otherwise), listening on HOST (127.0.0.1 by default; 0.0.0.0 for any)\n"
    "  --rate HZ       with --raw or --udp: the sample rate, 8000 to 48000\n"
    "  --channels N    with --raw or --udp: the channels, 1 to 16 (mixed); 1 by default\n"
    "\n"
    "  --start-time ISO  with a recording: the UTC time its first sample was heard, as\n"
    "                  2024-05-04T23:17:10Z (an offset such as +02:00 may stand for the Z)\n"
    "\n"
    "Frames from audio carry the time their transmission began: the UTC time (ISO 8601) where it is\n"
    "known (from --start-time, the clock for live input, which is --udp or a pipe on standard input,\n"
    "or a time written in the file's name as ..._2024-05-04T23-17-10.ogg), else seconds into it.\n"
    "\n"
    "  --archive ARCHIVE  also store every frame in the telemetry archive: an SQLite file (made\n"
    "                  when missing) or a PostgreSQL database, postgresql://[USER@][HOST][:PORT]/DB\n"
    "                  (the password in ~/.pgpass or PGPASSWORD, never in the URL); once: a frame\n"
    "                  already there (the same station and characters, its transmission begun\n"
    "                  within 5 seconds) is not stored again. Frames wait in an outbox on the local disk\n"
    "                  (~/.local/state/qualt1-decoder/outbox) until the archive has them; one\n"
    "                  that is down or does not answer is tried again until it does\n"
    "  --station NAME  with --archive or --forward: the station that received the frames; with\n"
    "                  --query: only that station's frames\n"
    "  --query         with --archive and --channel: print the archive's values of channel N\n"
    "                  (1-24) as CSV (time,station,channel,value), in time order, from --from to\n"
    "                  --to (UTC times as for --start-time; both included, a time as printed takes\n"
    "                  in its frame; the whole archive without them)\n"
    "  --import CSV    with --archive: store the frames of a CSV file this program or the window\n"
    "                  exported (their UTC times where the rows have them), once each\n"
    "\n"
    "  --forward URL --station CALL --norad-id N --location LAT,LON\n"
    "                  also send each frame read exactly from audio with its UTC time to the\n"
    "                  telemetry server at URL (SatNOGS DB, a club's) as a SiDS form, through an\n"
    "                  outbox on the local disk as for --archive; more than one --forward sends to each\n"
    "  --forward-dry-run  print the forms on standard error instead of sending them\n"
    "  --forward-ca PEM  also trust the certificate authorities in this file (a club server's own);\n"
    "                  HTTPS is always checked\n"
    "\n"
    "  --audio FILE|FOLDER...  several recordings, or folders of them (sub-folders too; files named\n"
    "                  .wav .flac .ogg .opus .mp3 ...), decoded at once: the rows in the order of\n"
    "                  the files, each file's as it gives them alone, timed by its name; a file that\n"
    "                  fails is named and the others go on; a progress line on a terminal. With\n"
    "                  --archive or --forward, a run started again leaves out the files already done\n"
    "  -j, --jobs N    decode N recordings at a time (one for each core by default)\n"
    "  --diversity     with --audio: one pass heard by several receivers (antennas, stations): the\n"
    "                  channels of one recording, or recordings whose names give their start\n"
    "                  times; each transmission comes out once, each character as the receivers\n"
    "                  that read it surely agree (\"?\" where none did, or two differ)\n"
    "\n"
    "A recording from standard input, --raw or --udp is decoded as it comes: each frame is written the moment\n"
    "its transmission is decoded. SIGINT or SIGTERM ends the input there, as its end would: what was\n"
    "heard is decoded and written before the program exits.\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "Exit status: 0 on success (also when no frame is found); 1 when FILE cannot be read, a recording\n"
    "ends early (the frames before the cut are written first), the output cannot be written or\n"
    "frames are left in the archive's outbox at the end (they are written all the same, and the\n"
    "next run stores them); 2 for a usage error.\n";

namespace {

// Matches exactly and with case: "CSV" gives nullopt, and so does the empty name left by
// "--format=". The caller turns nullopt into the usage error.
std::optional<Format> parseFormat(std::string_view name)
{
    if (name == "csv") return Format::Csv;
    if (name == "json") return Format::Json;
    return std::nullopt;
}

}  // namespace

// An option given twice keeps its last value, because each branch overwrites its field. The
// exceptions are --forward, which collects its URLs and refuses a repeated one, and the input
// names, which are collected in order.
std::variant<Options, UsageError> parseOptions(std::span<const char* const> args)
{
    Options options;
    // Set by the first "--". From then on each branch below fails its test and the argument lands
    // in the final else, so a file named "-x.wav" can be given after it. A second "--" is itself
    // taken as an input name.
    bool optionsEnded = false;
    // Starts at 1 because args[0] is the program's name. Branches that take a value step i
    // themselves with ++i, after checking that an argument is left, so the value is used up
    // whatever it looks like: "--station --query" names a station "--query" and sets no query.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && (arg == "--format" || arg.starts_with("--format="))) {
            // This is the one option that also accepts the "=" spelling. "--tone=700" matches no
            // branch and ends as an unknown option.
            std::string_view name;
            if (arg == "--format") {
                if (i + 1 >= args.size()) return UsageError{"--format needs a value: csv or json"};
                name = args[++i];
            } else {
                name = arg.substr(std::string_view("--format=").size());
            }
            const auto format = parseFormat(name);
            if (!format) return UsageError{"unknown format " + quotedName(name) + ": use csv or json"};
            options.format = *format;
        } else if (!optionsEnded && arg == "--diagnostics") {
            options.diagnostics = true;
        } else if (!optionsEnded && arg == "--valid-only") {
            options.validOnly = true;
        } else if (!optionsEnded && arg == "--audio") {
            options.audio = true;
        } else if (!optionsEnded && arg == "--text") {
            options.text = true;
        } else if (!optionsEnded && arg == "--tone") {
            if (i + 1 >= args.size()) return UsageError{"--tone needs a frequency in Hz"};
            const std::string_view value = args[++i];
            double hz = 0;
            // from_chars skips no leading blanks and stops at the first character that does not
            // fit, so comparing end with the end of the text refuses "700Hz", which stops at the
            // "H". The range is written as a negated "inside" test on purpose: "nan" parses as a
            // number and fails both comparisons, so it is refused here, while "hz < 100 || hz >
            // 3000" would let it through.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), hz);
            if (ec != std::errc() || end != value.data() + value.size() || !(hz >= 100 && hz <= 3000))
                return UsageError{"--tone needs a frequency from 100 to 3000 Hz, not " + quotedName(value)};
            options.tone = hz;
        } else if (!optionsEnded && arg == "--raw") {
            if (i + 1 >= args.size()) return UsageError{"--raw needs a sample format: s16le or f32le"};
            const std::string_view value = args[++i];
            if (value == "s16le") {
                options.raw = morse::RawSample::s16le;
            } else if (value == "f32le") {
                options.raw = morse::RawSample::f32le;
            } else {
                return UsageError{"unknown sample format " + quotedName(value) + ": use s16le or f32le"};
            }
        } else if (!optionsEnded && arg == "--start-time") {
            if (i + 1 >= args.size()) return UsageError{"--start-time needs a time such as 2024-05-04T23:17:10Z"};
            const std::string_view value = args[++i];
            // The optional is stored before it is tested. That is harmless, because a failed parse
            // returns the error and these options never reach the caller.
            options.startTime = parseIsoTime(value);
            if (!options.startTime)
                return UsageError{"--start-time needs a time such as 2024-05-04T23:17:10Z, not " + quotedName(value)};
        } else if (!optionsEnded && arg == "--udp") {
            if (i + 1 >= args.size()) return UsageError{"--udp needs a port to listen on: [HOST:]PORT"};
            // Kept as text: the host and port are not taken apart here, so a malformed one is not
            // reported by this function.
            options.udp = std::string(args[++i]);
        } else if (!optionsEnded && (arg == "--rate" || arg == "--channels")) {
            // The two options share one branch, and this flag picks the messages, the range and
            // the field that is written.
            const bool rate = arg == "--rate";
            if (i + 1 >= args.size())
                return UsageError{rate ? "--rate needs a sample rate in Hz" : "--channels needs a number"};
            const std::string_view value = args[++i];
            int number = 0;
            // A number too large for int sets ec and is refused like any other bad text. Both
            // ranges leave out 0, which lets the checks after the loop read 0 as "not given".
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (ec != std::errc() || end != value.data() + value.size() ||
                !(rate ? number >= 8000 && number <= 48000 : number >= 1 && number <= 16))
                return UsageError{(rate ? "--rate needs a sample rate from 8000 to 48000 Hz, not "
                                        : "--channels needs a number from 1 to 16, not ") +
                                  quotedName(value)};
            (rate ? options.rate : options.channels) = number;
        } else if (!optionsEnded && (arg == "--archive" || arg == "--station")) {
            if (i + 1 >= args.size())
                return UsageError{arg == "--archive" ? "--archive needs a file or a postgresql:// URL"
                                                     : "--station needs a name"};
            if (arg == "--archive") {
                options.archive = std::string(args[++i]);
            } else {
                // The text as typed is kept beside the normalised name, since stationName may
                // change it.
                options.stationAsGiven = std::string(args[++i]);
                options.station = stationName(*options.stationAsGiven);  // "dl1abc" is DL1ABC
            }
        } else if (!optionsEnded && arg == "--forward") {
            if (i + 1 >= args.size()) return UsageError{"--forward needs a telemetry server's http(s):// URL"};
            // forwardUrl gives the form that is stored and compared, or nothing for a URL it does
            // not accept. The error messages quote the URL through shownUrl and not as it was
            // typed; keep to that in any new message.
            const std::optional<std::string> url = forwardUrl(args[++i]);
            if (!url)
                return UsageError{"--forward needs an http:// or https:// URL, not " + quotedName(shownUrl(args[i]))};
            // Compares the results of forwardUrl, not the typed texts, so two spellings that it
            // turns into the same URL count as a repeat.
            if (std::find(options.forward.begin(), options.forward.end(), *url) != options.forward.end())
                return UsageError{"--forward " + quotedName(shownUrl(*url)) +
                                  " is given twice: each frame would be sent to it twice"};
            options.forward.push_back(*url);
        } else if (!optionsEnded && arg == "--forward-ca") {
            if (i + 1 >= args.size()) return UsageError{"--forward-ca needs a PEM file of certificate authorities"};
            options.forwardCa = std::string(args[++i]);
        } else if (!optionsEnded && arg == "--forward-dry-run") {
            options.forwardDryRun = true;
        } else if (!optionsEnded && arg == "--norad-id") {
            if (i + 1 >= args.size()) return UsageError{"--norad-id needs the satellite's catalogue number"};
            const std::string_view value = args[++i];
            // The result is used as a yes or no; what is kept is the text as typed, not a number.
            if (!catalogueNumber(value))
                return UsageError{"--norad-id needs a catalogue number, not " + quotedName(value)};
            options.noradId = std::string(value);
        } else if (!optionsEnded && arg == "--location") {
            if (i + 1 >= args.size()) return UsageError{"--location needs LAT,LON in degrees, such as 50.10,10.50"};
            const std::string_view value = args[++i];
            options.location = parseLocation(value);
            if (!options.location)
                return UsageError{"--location needs LAT,LON in degrees (north and east positive), not " +
                                  quotedName(value)};
        } else if (!optionsEnded && arg == "--import") {
            if (i + 1 >= args.size()) return UsageError{"--import needs a CSV file"};
            options.import = std::string(args[++i]);
        } else if (!optionsEnded && arg == "--diversity") {
            options.diversity = true;
        } else if (!optionsEnded && arg == "--query") {
            options.query = true;
        } else if (!optionsEnded && arg == "--channel") {
            if (i + 1 >= args.size()) return UsageError{"--channel needs a channel number from 1 to 24"};
            const std::string_view value = args[++i];
            // Parses straight into the options. On a failed parse from_chars leaves the field
            // alone, and the function returns anyway. The upper bound is channelCount, but the
            // messages say 24 in words, so a change of the constant has to reach them too. As 0 is
            // refused, a channel of 0 after the loop means that none was given.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.channel);
            if (ec != std::errc() || end != value.data() + value.size() || options.channel < 1 ||
                options.channel > channelCount)
                return UsageError{"--channel needs a channel number from 1 to 24, not " + quotedName(value)};
        } else if (!optionsEnded && (arg == "--from" || arg == "--to")) {
            const std::string name(arg);
            if (i + 1 >= args.size()) return UsageError{name + " needs a time such as 2024-05-04T23:17:10Z"};
            const std::string_view value = args[++i];
            // A time left out stays an empty optional, which queryCommand replaces with -1e18 or
            // 1e18 so that the range is open on that side. A given time is widened there by 0.0005
            // s.
            const std::optional<double> time = parseIsoTime(value);
            if (!time) return UsageError{name + " needs a time such as 2024-05-04T23:17:10Z, not " + quotedName(value)};
            (arg == "--from" ? options.from : options.to) = time;
        } else if (!optionsEnded && (arg == "--help" || arg == "-h")) {
            // Sets a flag and goes on: the remaining arguments are still parsed and the
            // combinations still checked, so "--help --query" returns the usage error for --query.
            options.help = true;
        } else if (!optionsEnded && arg == "--version") {
            options.version = true;
        } else if (!optionsEnded && (arg == "--jobs" || arg == "-j")) {
            if (i + 1 >= args.size()) return UsageError{"--jobs needs a number of recordings to decode at once"};
            const std::string_view value = args[++i];
            // Same whole-text rule as for --channel. The lower bound of 1 keeps 0 free to mean
            // "not given", which the checks on --diversity and --jobs depend on.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), options.jobs);
            if (ec != std::errc() || end != value.data() + value.size() || options.jobs < 1 || options.jobs > 256)
                return UsageError{"--jobs needs a number from 1 to 256, not " + quotedName(value)};
        } else if (!optionsEnded && arg.size() > 1 && arg.front() == '-') {
            // The size test lets a lone "-" through to the inputs, where it stands for standard
            // input. Because this branch comes after all the known options, a new option has to be
            // added above it.
            return UsageError{"unknown option " + quotedName(arg)};
        } else {
            // inputs receives each name, while file keeps the first one. After the loop file is
            // therefore set exactly when inputs is not empty, and the checks below use it to ask
            // whether an input was named.
            options.inputs.emplace_back(arg);
            if (!options.file) options.file = std::string(arg);
        }
    }
    // Several recordings, or a folder of them, are decoded at once; anything else reads one input.
    std::error_code folderError;
    // With --audio, "a.wav b.wav" is a batch by its count, "a.wav" alone is not, and a single name
    // is one if it is a folder. The is_directory overload with an error code returns false instead
    // of throwing, so a name that does not exist counts as a single file and no error is raised
    // here. folderError itself is not looked at.
    options.batch =
        options.audio && (options.inputs.size() > 1 || (options.inputs.size() == 1 && options.inputs[0] != "-" &&
                                                        std::filesystem::is_directory(options.inputs[0], folderError)));
    // Has to run after batch is worked out, because it overrides it, and before the check for a
    // batch below, which refuses --text and --start-time that --diversity may accept.
    if (options.diversity) {
        if (!options.audio || options.inputs.empty())
            return UsageError{
                "--diversity goes with --audio and a recording of several channels, or several recordings"};
        // Each name is looked at, not just the first, since "-" and folders are accepted as inputs
        // by the loop. A single folder, which was marked as a batch above, is refused here.
        for (const std::string& input : options.inputs) {
            if (input == "-") return UsageError{"--diversity reads recording files, not standard input"};
            if (std::filesystem::is_directory(input, folderError))
                return UsageError{"--diversity reads the recordings of one pass, not a folder: name them"};
        }
        // jobs is compared with 0 because the parser never stores 0 for a number that was given.
        if (options.diagnostics || options.jobs != 0)
            return UsageError{"--diversity does not go with --diagnostics or --jobs"};
        // One start time can be applied to a single recording of several channels, so it is
        // refused only from two inputs on.
        if (options.startTime && options.inputs.size() > 1)
            return UsageError{"--start-time names one recording's start: several are timed by their names"};
        // Several inputs are usually a batch of separate recordings. Here they are one pass to be
        // combined, so the flag set above is cleared.
        options.batch = false;
    }
    // Past this point more than one input implies --audio, which is why the checks on a batch need
    // not ask for it again.
    if (options.inputs.size() > 1 && !options.audio) return UsageError{"more than one input file given"};
    if (options.batch && !options.diversity) {
        // A "-" by itself never makes a batch, so one found here stands beside other names, as in
        // "--audio - a.wav".
        if (std::find(options.inputs.begin(), options.inputs.end(), "-") != options.inputs.end())
            return UsageError{"standard input (\"-\") is one recording: it cannot be one of several"};
        if (options.startTime) return UsageError{"--start-time names one recording's start: give one file"};
        if (options.text || options.diagnostics)
            return UsageError{"--text and --diagnostics read one recording: give one file"};
    } else if (options.jobs != 0 && !options.diversity) {
        // Reached with --jobs when there is no batch: "--audio -j 4 a.wav" is refused, while the
        // same with two files or a folder passes.
        return UsageError{"--jobs goes with --audio and several recordings or a folder of them"};
    }
    // Counts the kinds of input by turning each test into 0 or 1: "--audio --udp 7355" gives 2 and
    // is refused. None at all is accepted and means beacon text.
    if (int{options.audio} + int{options.raw.has_value()} + int{options.udp.has_value()} > 1)
        return UsageError{"--audio, --raw and --udp are kinds of input: give one"};
    // Headerless samples carry no rate of their own, and --raw has no default for it, unlike
    // --udp. A rate of 0 means that --rate was not given.
    if (options.raw && options.rate == 0) return UsageError{"--raw needs --rate"};
    if (!options.raw && !options.udp && (options.rate != 0 || options.channels != 0))
        return UsageError{"--rate and --channels go with --raw or --udp"};
    // file is set for "-" too, so "--udp 7355 -" is refused as well.
    if (options.udp && options.file) return UsageError{"--udp takes no input file"};
    // Accepted tones start at 100 Hz, so a tone above 0 shows that --tone was given.
    if ((options.text || options.tone > 0 || options.startTime) && !options.audio && !options.raw && !options.udp)
        return UsageError{"--text, --tone and --start-time go with --audio, --raw or --udp"};
    // Tests whether the option was given, not whether its name has text. An empty name passes with
    // --archive, and importCommand stores the same empty station for it as for no --station at
    // all; with --forward it is refused further down.
    if (options.station && !options.archive && options.forward.empty())
        return UsageError{"--station goes with --archive or --forward"};
    if (!options.forward.empty()) {
        // Testing for presence is enough for the number and the location, because the loop has
        // already refused values that do not parse.
        if (!options.station || !options.noradId || !options.location)
            return UsageError{"--forward needs --station CALL, --norad-id N and --location LAT,LON"};
        // find_first_not_of gives npos for an empty string as well as for one of blanks and tabs
        // alone, so this one test covers both.
        if (options.station->find_first_not_of(" \t") == std::string::npos)
            return UsageError{
                "--forward needs --station with a call sign, not an empty name: the servers keep who "
                "heard each frame"};
    } else if (options.forwardDryRun || options.noradId || options.location || options.forwardCa) {
        return UsageError{"--forward-dry-run, --forward-ca, --norad-id and --location go with --forward"};
    }
    // Only file archives are checked here; a database URL is passed on as it is. The comparison
    // minds case, so anything that does not begin with exactly one of these two prefixes is
    // treated as a file name.
    if (options.archive && !options.archive->starts_with("postgresql://") &&
        !options.archive->starts_with("postgres://")) {
        try {
            checkArchiveLocation(*options.archive);  // an unset shell variable, or SQLite's ":memory:"
        } catch (const ArchiveError& error) {
            // Turns the exception into an ordinary usage error, so that a bad location is reported
            // like any other mistake on the command line. Exceptions of other types would leave
            // the function.
            return UsageError{std::string("--archive: ") + error.what()};
        }
    }
    // importCommand dereferences both archive and import without testing them, so the check for
    // --archive must stay. The CSV's own name is in import and not in file: with "--import a.csv
    // b.csv", file holds "b.csv" and the command is refused.
    if (options.import) {
        if (!options.archive) return UsageError{"--import needs --archive"};
        if (options.query || options.file || options.audio || options.raw || options.udp || options.diagnostics)
            return UsageError{"--import reads the CSV file only: it takes no other input, --query or --diagnostics"};
    }
    // queryCommand likewise uses the archive unchecked, and it passes the channel straight to the
    // archive's query. --import together with --query has already been refused above.
    if (options.query) {
        if (!options.archive || options.channel == 0) return UsageError{"--query needs --archive and --channel"};
        if (options.file || options.audio || options.raw || options.udp || options.diagnostics)
            return UsageError{"--query reads the archive only: it takes no input or --diagnostics"};
    } else if (options.channel != 0 || options.from || options.to) {
        // Keeps a forgotten --query from going unnoticed: without this, "--channel 3" by itself
        // would be dropped silently and the program would go on to decode its input.
        return UsageError{"--channel, --from and --to go with --query"};
    }
    return options;
}

}  // namespace qualt1::cli
