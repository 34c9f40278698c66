// The command line of qv70scan: the options, their checks, and the
// messages for bad ones (our own words, naming the option and what it takes).
#include "options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "batch_pattern.h"
#include "lengths.h"
#include "virtual_setup.h"

#ifndef QV70SCAN_VERSION
// Stands in when the build defines no version. It has to be a string literal, because ParseOptions
// joins it to "qv70scan " by literal concatenation.
#define QV70SCAN_VERSION "0"
#endif

namespace {

// Works on its own copy, so callers keep the text as typed for their messages. The cast to
// unsigned char is needed because std::tolower is undefined for negative values, which a plain
// char above 127 can be.
std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Ends the message of a bad option or value.
constexpr const char* kHelpHint = "; qv70scan --help lists the options";

// "a, b or c".
std::string Alternatives(const std::vector<std::string>& values) {
    std::string list;
    for (size_t i = 0; i < values.size(); ++i) {
        // The separator goes in front of each value but the first, and the last one gets " or ":
        // three values give "a, b or c", two give "a or b", and a single one stands alone.
        if (i > 0) list += i + 1 == values.size() ? " or " : ", ";
        list += values[i];
    }
    return list;
}

// One of values (in any letter case when ignoreCase); the message names them.
CLI::Validator OneOf(std::vector<std::string> values, bool ignoreCase) {
    // CLI11 takes an empty string from a validator as success and anything else as the error text.
    // With ignoreCase only the typed text is lowered, so values must be in lower case. The text
    // itself is left as typed, which is why Settle lowers raw.source again before comparing it.
    return CLI::Validator(
        [values, ignoreCase](std::string& text) -> std::string {
            for (const std::string& value : values)
                if (text == value || (ignoreCase && Lower(text) == value)) return std::string();
            return "'" + text + "' is not " + Alternatives(values);
        },
        "");
}

// Whole numbers in decimal (an optional sign), checked before CLI11 converts
// them, so that "1.5" or "100dpi" is told as what it is, not as out of range.
CLI::Validator WholeNumber(long low, long high) {
    return CLI::Validator(
        [low, high](std::string& text) -> std::string {
            std::string_view digits = text;
            // std::from_chars accepts a leading minus but no plus, so one plus is taken off here.
            // A second one, as in "++5", is refused by the test below.
            if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
            long value = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // Parsing must use up the whole text: "1.5" stops at the point and "100dpi" at the d,
            // so end falls short and both are refused. A number too big for long sets ec and gets
            // the same message as one outside low to high.
            if (digits.empty() || digits.front() == '+' || ec != std::errc() ||
                end != digits.data() + digits.size() || value < low || value > high)
                return "'" + text + "' is not a whole number from " + std::to_string(low) + " to " +
                       std::to_string(high);
            return std::string();
        },
        "");
}

// A decimal number in [low, high]; lowText and highText as the message shows them.
CLI::Validator Number(double low, double high, const char* lowText, const char* highText) {
    // The lambda copies the pointers lowText and highText, not their characters, so the callers
    // must pass strings that outlive the validator, such as literals.
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            double value = 0.0;
            auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            // The range test is written as a negated "inside", because from_chars also reads
            // "nan": every comparison with NaN is false, so the negation refuses it, where "value
            // < low || value > high" would let it pass.
            if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
                !(value >= low && value <= high))
                return "'" + text + "' is not a number from " + lowText + " to " + highText;
            return std::string();
        },
        "");
}

// The counterpart of Lower, with the same cast for the same reason; used for format names in
// running text, as in "PNG, TIFF".
std::string Upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The formats' own names that hold depth (a kDepth mask), in the table's
// order: "png, tiff, pdf or pnm" (upper: "PNG, TIFF, PDF or PNM").
std::string FormatList(uint8_t depth, bool upper = false) {
    int count = 0;
    const FormatInfo* formats = FormatTable(&count);
    std::vector<const char*> names;
    // One shared bit is enough: a mask of several depths lists each format that holds at least one
    // of them, while kDepth1 alone lists those that can take lineart and halftone.
    for (int i = 0; i < count; ++i)
        if (formats[i].depths & depth) names.push_back(formats[i].names[0]);
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) list += i + 1 == names.size() ? " or " : ", ";
        list += upper ? Upper(names[i]) : names[i];
    }
    return list;
}

// Every name --format takes.
std::vector<std::string> FormatNames() {
    int count = 0;
    const FormatInfo* formats = FormatTable(&count);
    std::vector<std::string> names;
    // Each names array ends with a null pointer. A new format in the table therefore reaches the
    // check of --format and its help text without a change here.
    for (int i = 0; i < count; ++i)
        for (const char* const* name = formats[i].names; *name; ++name)
            names.push_back(*name);
    return names;
}

// Every name --format takes, the others in parentheses after a format's
// own: "png, tiff (tif), jpeg (jpg), pdf or pnm".
std::string FormatNamesText() {
    int count = 0;
    const FormatInfo* formats = FormatTable(&count);
    std::vector<std::string> entries;
    for (int i = 0; i < count; ++i) {
        // The first name is the format's own and stands outside the parentheses, so the loop over
        // the others starts at names + 1.
        std::string entry = formats[i].names[0];
        for (const char* const* name = formats[i].names + 1; *name; ++name)
            entry += std::string(" (") + *name + ")";
        entries.push_back(entry);
    }
    return Alternatives(entries);
}

// "a, b, c" without the "or" of Alternatives, for the list of faults in the help text.
std::string Joined(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& name : names)
        list += (list.empty() ? "" : ", ") + name;
    return list;
}

// Every fault the virtual scanner's set-up makes.
std::vector<std::string> VirtualFaults() {
    std::vector<std::string> names;
    // The list ends with a null pointer. ParseOptions uses it twice, for the help text and for the
    // check of --virtual-fault, so the two cannot drift apart.
    for (const char* const* name = VirtualFaultNames(); *name; ++name)
        names.push_back(*name);
    return names;
}

// The values of the options that need a second look after parsing.
struct RawOptions {
    // The default mode goes through ParseScanMode just like a typed one. Whether --mode was really
    // given is asked of CLI11 with app.count.
    std::string mode = "gray";
    // 0 means not given in all three resolutions; the checks on the options start at 1, so a user
    // cannot type it.
    int32_t resolution = 0;
    int32_t xResolution = 0;
    int32_t yResolution = 0;
    // An empty text means not given here too. Settle then leaves the matching field of
    // FrontendOptions at its initial value and converts only what was typed.
    std::string left, top, width, height;
    std::string area;
    // Empty and "flatbed" differ: a batch with no source named goes to the feeder, while a named
    // flatbed keeps it on the glass.
    std::string source;
    std::string format;
    std::string halftoneFile;
};

// The option's name is passed in because the message has to say which of the four lengths is
// wrong. The message carries kHelpHint itself, since ParseOptions adds none to the errors of
// Settle.
bool ConvertLength(const std::string& text, const char* option, int32_t* value,
                   std::string* error) {
    if (ParseLength(text, value)) return true;
    *error = std::string(option) + ": '" + text +
             "' is not a length: millimetres (10 or 10mm), centimetres (1cm) or inches (1.5in)" +
             kHelpHint;
    return false;
}

// Every extension a file name may end in, as ".png, .tif, ...".
std::string ExtensionList() {
    int count = 0;
    const FormatInfo* formats = FormatTable(&count);
    std::vector<std::string> extensions;
    for (int i = 0; i < count; ++i)
        for (const char* const* extension = formats[i].extensions; *extension; ++extension)
            extensions.push_back(std::string(".") + *extension);
    return Alternatives(extensions);
}

// An output name's extension must name a format qv70scan writes, unless
// --format says which one the file gets. A name without one is PNM.
bool CheckFileName(const std::string& name, OutputFormat given, std::string* error) {
    // A name passes when --format decides the format, when it has no extension, or when its
    // extension is known. Only an unknown extension with no --format is refused, as the format
    // would otherwise be a guess.
    std::string_view extension = FileNameExtension(name);
    if (given != kFormatNone || extension.empty() || FormatFromFileName(name) != kFormatNone)
        return true;
    *error = name + ": ." + std::string(extension) +
             " is no format qv70scan writes; name the file " + ExtensionList() +
             ", or give --format " + FormatList(kDepth1 | kDepth8 | kDepth24);
    return false;
}

// A Netpbm name that promises one kind of image (.pbm lineart and halftone,
// .pgm gray, .ppm colour) must get that kind: the file's name never changes
// what is scanned, and nothing scanned is thrown away to fit the name.
bool CheckNetpbmKind(const std::string& name, const FrontendOptions& o, bool modeGiven,
                     std::string* error) {
    // Only a PNM file whose name is also a Netpbm one can break the promise. With --format png, a
    // name such as scan.pgm is left alone here.
    if (o.format != kFormatPnm || FormatFromFileName(name) != kFormatPnm) return true;
    int32_t bits = BitsPerPixelOf(o.scanMode);
    uint8_t depth = bits == 1 ? kDepth1 : bits == 8 ? kDepth8 : kDepth24;
    uint8_t depths = FileNameDepths(name);
    // Both are kDepth masks. For scan.pgm in lineart mode, depth is kDepth1 but the name allows
    // only gray, so the test fails and the message below is built; a name whose mask includes the
    // scanned depth passes.
    if (depths & depth) return true;
    // Indexed by the scan mode, so the order must follow the values of the KOR_MODE constants. The
    // mask with 3 keeps the index inside the four entries.
    static const char* const kModeNames[] = {"lineart", "halftone", "gray", "color"};
    const char* mode = kModeNames[o.scanMode & 3];
    const char* holds = depths == kDepth1   ? "lineart and halftone images"
                        : depths == kDepth8 ? "gray images"
                                            : "colour images";
    const char* scans =
        depth == kDepth1 ? (o.scanMode == KOR_MODE_LINEART ? "a lineart image" : "a halftone image")
        : depth == kDepth8 ? "a gray image"
                           : "a colour image";
    const char* modes = depths == kDepth1   ? "lineart or halftone"
                        : depths == kDepth8 ? "gray"
                                            : "color";
    // Turns the advice round: this is the extension that fits the scanned depth, while modes above
    // holds the modes that fit the name given. The user can change either one.
    const char* fits = depth == kDepth1 ? ".pbm" : depth == kDepth8 ? ".pgm" : ".ppm";
    *error = name + ": a ." + std::string(FileNameExtension(name)) + " file holds " + holds +
             ", and " + (modeGiven ? "--mode " : "the default --mode ") + mode + " scans " + scans +
             "; name it " + fits + " (or .pnm), or give --mode " + modes;
    return false;
}

// Checks what CLI11 cannot check option by option and fills in the
// derived values. false with a message for a usage error.
bool Settle(const CLI::App& app, const RawOptions& raw, FrontendOptions* o, std::string* error) {
    if (!ParseScanMode(raw.mode, &o->scanMode)) {
        *error = "--mode: '" + raw.mode + "' is not lineart, halftone, gray or color" + kHelpHint;
        return false;
    }
    // An axis takes its own option first, then --resolution, then 100. With --resolution 300 and
    // --x-resolution 600 the scan is 600 by 300 dpi; with --y-resolution 200 alone it is 100 by
    // 200.
    o->xResolution = raw.xResolution ? raw.xResolution : raw.resolution ? raw.resolution : 100;
    o->yResolution = raw.yResolution ? raw.yResolution : raw.resolution ? raw.resolution : 100;

    if (!raw.left.empty() && !ConvertLength(raw.left, "-l", &o->left, error)) return false;
    if (!raw.top.empty() && !ConvertLength(raw.top, "-t", &o->top, error)) return false;
    if (!raw.width.empty() && !ConvertLength(raw.width, "-x", &o->width, error)) return false;
    if (!raw.height.empty() && !ConvertLength(raw.height, "-y", &o->height, error)) return false;
    // Tested after the conversion, so "0", "0mm" and "0in" need no separate handling as text.
    if (o->width == 0 || o->height == 0) {
        *error = "the scan area is empty (-x and -y must be above 0)";
        return false;
    }

    bool virtualDevice = o->device == "virtual";
    // app.count tells whether an option was typed at all, so even a value equal to the default is
    // refused without the virtual scanner instead of being ignored silently.
    for (const char* name :
         {"--virtual-document", "--virtual-pages", "--virtual-button", "--virtual-fault"}) {
        if (app.count(name) && !virtualDevice) {
            *error = std::string(name) + " needs -d virtual";
            return false;
        }
    }
    // "list" is let through without -d virtual, as it only prints the presets and opens no
    // scanner; WantsScan makes the same exception.
    if (app.count("--virtual-model") && !virtualDevice && o->virtualModel != "list") {
        *error = "--virtual-model needs -d virtual";
        return false;
    }

    std::string source = Lower(raw.source);
    o->adf = source == "adf";
    if (!raw.area.empty()) {
        // The batch block further down has not run yet, so o->adf is still false for a batch with
        // no source named, although it will use the feeder. The second half of the test catches
        // that case early; a batch with --batch-prompt stays on the glass and may use --area auto.
        if (o->adf || (app.count("--batch") && source.empty() && !o->batchPrompt)) {
            *error = "--area auto finds the document on the glass; it cannot go with the feeder";
            return false;
        }
        if (!raw.left.empty() || !raw.top.empty() || !raw.width.empty() || !raw.height.empty()) {
            *error = "--area auto finds the area itself; it cannot go with -l, -t, -x or -y";
            return false;
        }
        o->areaAuto = true;
    }
    // Refused rather than ignored, since the pattern has no effect in the other modes. It relies
    // on o->scanMode, so the mode has to be parsed before this point.
    if (o->scanMode != KOR_MODE_HALFTONE &&
        (app.count("--halftone-pattern") || !raw.halftoneFile.empty())) {
        *error = "--halftone-pattern and --halftone-file need --mode halftone";
        return false;
    }
    if (!raw.halftoneFile.empty()) {
        if (app.count("--halftone-pattern")) {
            *error = "--halftone-pattern and --halftone-file exclude each other";
            return false;
        }
        // LoadHalftoneFile writes its own message, so a failure is just passed on. Setting the
        // pattern number to 0 afterwards cannot clash with a typed one: --halftone-pattern takes 1
        // to 255 and was excluded above.
        if (!LoadHalftoneFile(raw.halftoneFile, o->halftoneData, &o->halftoneSize, error))
            return false;
        o->halftonePattern = 0; // 0 selects the downloaded pattern
    }

    // kFormatNone in given means that --format was not used, and the file name may then decide.
    // The name was already checked against FormatNames while parsing.
    OutputFormat given = kFormatNone;
    if (!raw.format.empty()) given = FormatFromName(raw.format);
    // These three only change how a batch runs. --batch-prompt is also refused alone, so the code
    // below may take it as part of a batch.
    for (const char* name : {"--batch-count", "--batch-start", "--batch-prompt"}) {
        if (app.count(name) && !o->batch) {
            *error = std::string(name) + " needs --batch";
            return false;
        }
    }
    if (o->batch) {
        // Where the pages come from: --batch-prompt means the glass; --source flatbed needs a page
        // count, because the glass never runs empty and nothing else would end the batch; no
        // source at all means the feeder.
        if (o->batchPrompt) {
            if (o->adf) {
                *error = "--batch-prompt scans from the glass; it cannot go with --source adf";
                return false;
            }
        } else if (!source.empty() && !o->adf && o->batchCount == 0) {
            *error = "a batch from the glass needs --batch-prompt (or --batch-count N to scan "
                     "the glass N times)";
            return false;
        } else if (source.empty()) {
            // Changes the source for the rest of the program, though the user never typed --source
            // adf.
            o->adf = true;
        }
        // A working copy: given must keep saying whether --format was typed, because CheckFileName
        // depends on it, while format is filled in step by step from the name.
        OutputFormat format = given;
        if (app.count("--output")) {
            // -o with no pattern: every page of the batch into that one file.
            if (!o->batchPattern.empty()) {
                *error = "--batch=PATTERN names its own files; give -o FILE or the pattern";
                return false;
            }
            if (!CheckFileName(o->output, given, error)) return false;
            if (format == kFormatNone) format = FormatFromFileName(o->output);
            // Many pages in one file need a real file and a format that can hold them, so standard
            // output is refused here even with --format pdf. When neither --format nor the name
            // gives a format, it is still kFormatNone at this point.
            if (o->output.empty() || o->output == "-" || !FormatTakesManyPages(format)) {
                *error = "a batch into one file needs -o FILE in pdf or tiff; give one file "
                         "per page as --batch=PATTERN";
                return false;
            }
            if (app.count("--batch-start")) {
                *error = "--batch-start numbers the files of --batch=PATTERN; a batch into one "
                         "file has no numbers";
                return false;
            }
            // From here on o->output is the name that counts and batchPattern stays empty, so the
            // pattern check and the Netpbm check below both ask for this flag.
            o->batchOneFile = true;
        } else if (o->batchPattern.empty()) {
            // Plain --batch: the pattern is built from the format, so the extension always agrees
            // with the contents, with PNM when --format is missing.
            if (format == kFormatNone) format = kFormatPnm;
            o->batchPattern = std::string("out%d.") + FormatExtension(format);
        } else {
            if (!CheckFileName(o->batchPattern, given, error)) return false;
            if (format == kFormatNone) format = FormatFromFileName(o->batchPattern);
        }
        o->format = format == kFormatNone ? kFormatPnm : format;
        // A file that takes the whole batch has a plain name without a page number, so the pattern
        // rules do not apply to it.
        if (!o->batchOneFile && !ValidateBatchPattern(o->batchPattern, error)) return false;
    } else {
        // After this an empty output stands for standard output in a single scan, whether "-" was
        // typed or -o left out, and there is just one case to test for.
        if (o->output == "-") o->output.clear();
        if (!CheckFileName(o->output, given, error)) return false;
        // --format wins over the extension, and PNM is the last resort, also for standard output
        // when no format is given.
        OutputFormat format = given != kFormatNone ? given : FormatFromFileName(o->output);
        o->format = format == kFormatNone ? kFormatPnm : format;
    }
    // The name that will really be used for files: the pattern in a batch of single files,
    // otherwise the output. Its extension is checked the same way in both cases.
    const std::string& name = o->batch && !o->batchOneFile ? o->batchPattern : o->output;
    if (!CheckNetpbmKind(name, *o, app.count("--mode") > 0, error)) return false;
    // Comes last because it needs both the final format and the mode. The message takes it that
    // the depth missing from a format is 1 bit, so it offers the formats that hold kDepth1.
    if (!FormatTakesDepth(o->format, BitsPerPixelOf(o->scanMode))) {
        *error = Upper(FindFormat(o->format)->names[0]) +
                 " holds gray and colour images only; lineart and halftone go to " +
                 FormatList(kDepth1);
        return false;
    }
    return true;
}

// The option of app that argument names ("--mode", "--mode=gray", "-o",
// "-ofile"), null for none; *inline is set when the argument holds its value.
const CLI::Option* OptionOf(const CLI::App& app, const std::string& argument, bool* inlineValue) {
    *inlineValue = false;
    if (argument.size() < 2 || argument[0] != '-') return nullptr;
    for (const CLI::Option* option : app.get_options()) {
        if (argument[1] == '-') {
            // For "--mode=gray" the sign is at 6, so 4 characters from position 2 give "mode".
            // With no sign find returns npos, and npos - 2 is still longer than any argument, so
            // substr takes the rest.
            std::string name = argument.substr(2, argument.find('=') - 2);
            for (const std::string& own : option->get_lnames())
                if (own == name) {
                    *inlineValue = argument.find('=') != std::string::npos;
                    return option;
                }
        } else {
            // Only the first letter is compared. What follows may be a value, as in "-ofile", or
            // more flags in one group, as in "-Lp"; the caller tells them apart by whether the
            // option takes a value.
            for (const std::string& own : option->get_snames())
                if (own.size() == 1 && own[0] == argument[1]) {
                    *inlineValue = argument.size() > 2;
                    return option;
                }
        }
    }
    return nullptr;
}

// Whether text is an option rather than a value: "-x", "--mode", but not
// "-5", "-0.5" or "-" (standard output).
bool LooksLikeOption(const std::string& text) {
    // A digit or a point after the minus marks a negative number, so that "--brightness -5" keeps
    // its value. Any other text starting with a minus counts as an option, even where a file name
    // is expected.
    return text.size() > 1 && text[0] == '-' &&
           !(std::isdigit(static_cast<unsigned char>(text[1])) || text[1] == '.');
}

// An option that takes a value but is given none (the end of the line, or
// another option next: CLI11 would take that option as the value), or a
// flag given one.
bool MissingValue(const CLI::App& app, int argc, const char* const* argv, std::string* error) {
    // Walks the arguments the way the parser will, stepping over the values it recognises. It must
    // run before app.parse, which would by then have taken the next option as a value.
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // What follows a bare "--" is no longer read as options.
        if (argument == "--") break;
        bool inlineValue = false;
        const CLI::Option* option = OptionOf(app, argument, &inlineValue);
        if (!option) continue;
        if (option->get_items_expected_max() == 0) {
            // A flag: CLI11 would read "--invert=no" as a truth value.
            if (!inlineValue || argument[1] != '-') continue;
            *error = argument.substr(0, argument.find('=')) + " takes no value";
            return true;
        }
        // --batch and --skip-blank may stand without a value, so nothing can be missing.
        if (option->get_items_expected_min() == 0) continue;
        // "--mode=gray" is complete, but "--mode=" ends in the sign and falls through to the
        // message, as does an option at the end of the line.
        if (inlineValue && argument.back() != '=') continue;
        if (!inlineValue && i + 1 < argc && !LooksLikeOption(argv[i + 1])) {
            // Steps over the value, so that the loop goes on with the next option and does not
            // look at the value as an argument of its own.
            ++i;
            continue;
        }
        std::string name = argument.substr(0, argument.find('='));
        *error = name + " needs a value: " + option->get_description();
        return true;
    }
    return false;
}

// Edits that turn a into b (Levenshtein), for the closest option name.
size_t Distance(const std::string& a, const std::string& b) {
    // One row of the table is enough. It starts as the cost of building the first j letters of b
    // from nothing, which is j insertions.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // row[j] still holds the value of the row above until it is overwritten. It is saved
            // because the next column needs it as its diagonal. The minimum is taken over a
            // deletion, an insertion and a replacement, which is free when the letters agree;
            // "--mdoe" to "--mode" comes to 2.
            size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The long option a mistyped one most likely meant, "" when none is close.
std::string ClosestOption(const CLI::App& app, const std::string& typed) {
    std::string name = typed.substr(0, typed.find('='));
    std::string best;
    // One above the greatest distance accepted, so at most two edits still give a suggestion. The
    // comparison below is strict, so on a tie the option registered first wins.
    size_t bestDistance = 3;
    for (const CLI::Option* option : app.get_options()) {
        for (const std::string& own : option->get_lnames()) {
            std::string candidate = "--" + own;
            // The start of an option counts as one edit however much is missing: "--res" suggests
            // --resolution, though seven letters are absent. The name must have at least two
            // letters after the dashes, or a single letter would match too much.
            size_t distance =
                candidate.rfind(name, 0) == 0 && name.size() > 3 ? 1 : Distance(name, candidate);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = candidate;
            }
        }
    }
    return best;
}

// What CLI11 could not place: an unknown option, or an argument that
// belongs to no option.
std::string ExtrasMessage(const CLI::App& app) {
    std::vector<std::string> extras = app.remaining();
    // Unknown options are reported before stray arguments: after a mistyped option its value is
    // often left over as well, and naming the value would hide the cause.
    for (const std::string& extra : extras) {
        if (!LooksLikeOption(extra)) continue;
        std::string message = "unknown option '" + extra + "'";
        // Only long options get a suggestion; a single letter is too short to compare usefully.
        std::string closest = extra.rfind("--", 0) == 0 ? ClosestOption(app, extra) : "";
        if (!closest.empty()) message += " (did you mean " + closest + "?)";
        return message;
    }
    return "unexpected argument '" + (extras.empty() ? std::string() : extras.front()) +
           "' (the output file is given as -o FILE)";
}

// The options for documents: OCR into the PDF, blank pages left out, pages
// turned upright.
void AddDocumentOptions(CLI::App* app, FrontendOptions* o) {
    app->add_option("--ocr", o->ocrLanguages,
                    "PDF: an invisible text layer from text recognition in LANG (Tesseract's "
                    "names, several joined by +, e.g. eng+deu)")
        ->type_name("LANG[+LANG]");
    // Without a value the option keeps the default threshold.
    app->add_option_function<std::string>(
           "--skip-blank",
           [o](const std::string& text) {
               // An empty text is the option without a value. The check below has already limited
               // a typed one to 0 to 100 before it is converted here.
               if (!text.empty()) o->blankThreshold = std::stod(text);
           },
           "feeder batch: leave out pages with at most THRESHOLD percent of ink "
           "(default 0.05)")
        ->expected(0, 1)
        ->type_name("[=THRESHOLD]")
        ->check(Number(0.0, 100.0, "0", "100"));
    app->add_flag("--auto-rotate", o->autoRotate,
                  "turn each page upright from the orientation of its text (Tesseract's "
                  "orientation data); uncertain pages stay as scanned");
}

// Must run after Settle, because o->format is final only then: it may come from the extension, as
// in -o scan.pdf, without --format.
bool SettleDocumentOptions(const CLI::App& app, FrontendOptions* o, std::string* error) {
    // The threshold has a value either way, so the use of the option is recorded separately.
    o->skipBlank = app.count("--skip-blank") > 0;
    if (!o->ocrLanguages.empty() && o->format != kFormatPdf) {
        *error = "--ocr puts its text into a PDF: give -o FILE.pdf or --format pdf";
        return false;
    }
    if (o->skipBlank && !o->batch) {
        *error = "--skip-blank leaves blank pages out of a feeder batch: it needs --batch";
        return false;
    }
    return true;
}

} // namespace

// A single query is enough to turn scanning off, even when scan options are given next to it.
bool WantsScan(const FrontendOptions& o) {
    return !(o.listDevices || o.deviceInfo || o.feederStatus || o.button || o.resetButton ||
             o.virtualModel == "list");
}

// --mode has no validator of its own, so this function is its check. Both spellings of gray and
// color are accepted; for unknown text *mode is left unchanged and Settle writes the message.
bool ParseScanMode(const std::string& text, int32_t* mode) {
    std::string lower = Lower(text);
    if (lower == "lineart")
        *mode = KOR_MODE_LINEART;
    else if (lower == "halftone")
        *mode = KOR_MODE_HALFTONE;
    else if (lower == "gray" || lower == "grey")
        *mode = KOR_MODE_GRAY;
    else if (lower == "color" || lower == "colour")
        *mode = KOR_MODE_COLOR;
    else
        return false;
    return true;
}

bool LoadHalftoneFile(const std::string& path, uint8_t data[25], int32_t* size,
                      std::string* error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot read the halftone file " + path;
        return false;
    }
    // One byte more than the largest pattern, 5 x 5 = 25. A longer file fills all 26 bytes, which
    // is no square, and is refused instead of being cut to fit.
    uint8_t bytes[26];
    size_t count = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    for (int32_t n = 1; n <= 5; ++n) {
        // The size follows from the length alone: 16 bytes give n = 4, while 10 bytes or an empty
        // file match no n. data and *size are written only on a match, so a failure leaves them as
        // they were.
        if (count == static_cast<size_t>(n * n)) {
            for (size_t i = 0; i < count; ++i)
                data[i] = bytes[i];
            *size = n;
            return true;
        }
    }
    *error = "the halftone file " + path + " must hold n x n bytes, n from 1 to 5";
    return false;
}

// Returns -1 when the program should go on with the options in o, otherwise the exit status: 0
// after the help or version text, 2 for bad usage with the message on err.
int ParseOptions(int argc, const char* const* argv, FrontendOptions* o, std::ostream& out,
                 std::ostream& err) {
    const uint8_t anyDepth = kDepth1 | kDepth8 | kDepth24;
    CLI::App app{"Scans an image with a qv70 family scanner (or the virtual one) and writes it "
                 "as " +
                     FormatList(anyDepth, true) + ".",
                 "qv70scan"};
    app.set_version_flag("-V,--version", "qv70scan " QV70SCAN_VERSION);
    // An option given again overrides what it said before, as a later
    // option on a command line does.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    app.footer("Exit status: 0 done, 1 the scan or a query failed, 2 bad usage, 130 interrupted.");
    // CLI11 keeps references to these fields and to those of o and writes to them during
    // app.parse, so both must live until then.
    RawOptions raw;

    app.add_option("-d,--device", o->device,
                   "'virtual' for the virtual scanner, or a device path, the only device then "
                   "opened; default: the driver's own search")
        ->type_name("DEV");
    app.add_option("--virtual-model", o->virtualModel,
                   "preset of the virtual scanner (default qx77p); 'list' prints them all")
        ->type_name("NAME");
    app.add_option("--virtual-document", o->virtualDocuments,
                   "a PNG laid on the virtual glass (default: the built-in test chart); given "
                   "several times, one for each feeder page in turn")
        ->type_name("FILE");
    app.add_option("--virtual-pages", o->virtualPages,
                   "pages in the virtual feeder, 0 to 1000 (default 1)")
        ->type_name("N")
        ->check(WholeNumber(0, 1000));
    app.add_flag("--virtual-button", o->virtualButton, "the virtual scan button is pressed");
    app.add_option("--virtual-fault", o->virtualFault,
                   "a fault of the virtual scanner: " + Joined(VirtualFaults()))
        ->type_name("FAULT")
        ->check(OneOf(VirtualFaults(), false));
    app.add_option("--settings-dir", o->settingsDir,
                   "where qv70_32.ini is read (otherwise $QV70_CONFIG_DIR, else /etc/qv70)")
        ->type_name("DIR");

    app.add_option("--mode", raw.mode, "lineart, halftone, gray or color, any case (default gray)")
        ->type_name("MODE");
    app.add_option("--resolution", raw.resolution,
                   "resolution of both axes, 1 to 1200 dpi (default 100)")
        ->type_name("DPI")
        ->check(WholeNumber(1, 1200));
    app.add_option("--x-resolution", raw.xResolution, "horizontal resolution alone, 1 to 1200 dpi")
        ->type_name("DPI")
        ->check(WholeNumber(1, 1200));
    app.add_option("--y-resolution", raw.yResolution, "vertical resolution alone, 1 to 1200 dpi")
        ->type_name("DPI")
        ->check(WholeNumber(1, 1200));
    app.add_option("-l", raw.left,
                   "left edge of the area: millimetres, centimetres as 2.5cm, or inches as 1.5in")
        ->type_name("LEN");
    app.add_option("-t", raw.top, "top edge of the area")->type_name("LEN");
    app.add_option("-x", raw.width, "width of the area (default: to the end of the bed)")
        ->type_name("LEN");
    app.add_option("-y", raw.height, "height of the area (default: to the end of the bed)")
        ->type_name("LEN");
    app.add_option("--area", raw.area,
                   "auto: the area of the document on the glass, found in a quick preview")
        ->type_name("auto")
        ->check(OneOf({"auto"}, true));
    app.add_option("--source", raw.source, "flatbed or adf (default flatbed)")
        ->type_name("SOURCE")
        ->check(OneOf({"flatbed", "adf"}, true));
    app.add_option("--brightness", o->brightness, "-127 to 127, 0 neutral")
        ->type_name("N")
        ->check(WholeNumber(-127, 127));
    app.add_option("--contrast", o->contrast, "-127 to 127, 0 neutral")
        ->type_name("N")
        ->check(WholeNumber(-127, 127));
    app.add_flag("--invert", o->invert, "a negative image");
    app.add_option("--gamma", o->gamma, "gamma correction, 0.1 to 10 (1 = none)")
        ->type_name("G")
        ->check(Number(0.1, 10.0, "0.1", "10"));
    // 0 is kept out of the range on purpose of meaning: it stands for a pattern loaded from
    // --halftone-file.
    app.add_option("--halftone-pattern", o->halftonePattern,
                   "built-in halftone pattern of the scanner, 1 to 255 (default 1)")
        ->type_name("N")
        ->check(WholeNumber(1, 255));
    app.add_option("--halftone-file", raw.halftoneFile,
                   "own halftone pattern: a file of n x n threshold bytes, n from 1 to 5")
        ->type_name("FILE");

    app.add_option("-o,--output", o->output, "output file (default: standard output)")
        ->type_name("FILE");
    app.add_option("--format", raw.format,
                   FormatNamesText() + " (default: from the output name's extension, else pnm)")
        ->type_name("FORMAT")
        ->check(OneOf(FormatNames(), true));
    app.add_option("--jpeg-quality", o->jpegQuality, "JPEG quality, 1 to 100 (default 85)")
        ->type_name("Q")
        ->check(WholeNumber(1, 100));
    app.add_flag("--jpeg-fast", o->jpegFast,
                 "JPEG with the standard Huffman tables, written as it is compressed (default: "
                 "tables made for the image, a file some 20 % smaller with the same pixels)");
    app.add_option("--compression", o->compressionLevel,
                   "zlib level of PNG and of TIFF Deflate, 0 (none) to 9 (smallest, slowest); "
                   "default 1, which PNG codes as runs: the fastest, and on scans about as "
                   "small as 6")
        ->type_name("N")
        ->check(WholeNumber(0, 9));
    app.add_option("--tiff-compression", o->tiffCompression,
                   "deflate, lzw, packbits or none (default: deflate, packbits for 1 bit)")
        ->type_name("KIND")
        ->check(OneOf({"deflate", "lzw", "packbits", "none"}, true));
    app.add_option("--threads", o->threads,
                   "threads that compress PNG and TIFF, 1 to 64 (default: the processor's "
                   "cores, at most 4); the files are the same whatever the number")
        ->type_name("N")
        ->check(WholeNumber(1, 64));
    // The value is optional, so an empty pattern may mean either no batch or a batch with the
    // default names. o->batch, set from the count after parsing, tells the two apart.
    app.add_option("--batch", o->batchPattern,
                   "a batch of pages, from the feeder until it is empty (or from the glass with "
                   "--batch-prompt): one file per page, PATTERN holding %d for the page number "
                   "(default out%d.<format>); with -o FILE.pdf or FILE.tiff every page goes into "
                   "that one file")
        ->expected(0, 1)
        ->type_name("[=PATTERN]");
    app.add_option("--batch-count", o->batchCount,
                   "pages of the batch at most, 1 to 100000 (default: until the feeder is "
                   "empty, or until the end of input with --batch-prompt)")
        ->type_name("N")
        ->check(WholeNumber(1, 100000));
    app.add_option("--batch-start", o->batchStart,
                   "the page number of the batch's first file, 0 to 1000000 (default 1)")
        ->type_name("N")
        ->check(WholeNumber(0, 1000000));
    app.add_flag("--batch-prompt", o->batchPrompt,
                 "a batch from the glass: waits for Enter before each page after the first; "
                 "the end of input (Ctrl-D) ends the batch");
    app.add_flag("-p,--progress", o->progress, "progress on standard error");
    AddDocumentOptions(&app, o);

    app.add_flag("-L,--list-devices", o->listDevices,
                 "list the candidate devices and what each identifies as");
    app.add_flag("-i,--device-info", o->deviceInfo,
                 "capability report: model, product, bed size, resolution lists");
    app.add_flag("--feeder-status", o->feederStatus, "whether the feeder holds paper");
    app.add_flag("--button", o->button, "whether the scan button was pressed");
    app.add_flag("--reset-button", o->resetButton, "clear the scan button state");

    std::string error;
    // Needs the full set of options registered above, since it looks up each argument among them.
    if (MissingValue(app, argc, argv, &error)) {
        err << "qv70scan: bad option: " << error << kHelpHint << '\n';
        return 2;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ExtrasError&) {
        // ExtrasError is derived from ParseError, so its handler has to come first or the general
        // one would take it and the suggestion would be lost.
        err << "qv70scan: bad option: " << ExtrasMessage(app) << kHelpHint << '\n';
        return 2;
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help and --version as exceptions too, with exit code 0. app.exit prints
        // their text to out, and the program ends without an error.
        if (e.get_exit_code() == 0) return app.exit(e, out, err);
        err << "qv70scan: bad option: " << e.what() << kHelpHint << '\n';
        return 2;
    }
    // Set before Settle and SettleDocumentOptions, which both read it.
    o->batch = app.count("--batch") > 0;
    if (!o->virtualDocuments.empty()) o->virtualDocument = o->virtualDocuments.front();
    if (!Settle(app, raw, o, &error) || !SettleDocumentOptions(app, o, &error)) {
        // No kHelpHint is added here, unlike above: the messages of Settle carry it themselves
        // where a value could not be read, while those about clashing options already say what to
        // change.
        err << "qv70scan: bad option: " << error << '\n';
        return 2;
    }
    return -1;
}
