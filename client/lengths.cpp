/*
 * Converts between typed lengths and the bed's thousandths of an inch. ParseLength strips a unit
 * suffix, divides by that unit's count per inch and writes its result only on success: "2.54cm"
 * becomes 1 inch, then 1000.
 */
#include "lengths.h"

#include <charconv>
#include <cmath>

namespace {

constexpr double kMaxInches = 100.0;

bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

bool ParseLength(std::string_view text, int32_t* thousandths) {
    // Millimetres in an inch, by the unit's suffix (none: millimetres).
    double perInch = 25.4;
    if (EndsWith(text, "in")) {
        perInch = 1.0;
        text.remove_suffix(2);
    } else if (EndsWith(text, "cm")) {
        perInch = 2.54;
        text.remove_suffix(2);
    } else if (EndsWith(text, "mm")) {
        text.remove_suffix(2);
    }
    // A bare unit such as "mm" is empty by now and is refused here.
    if (text.empty() || text.front() == '-' || text.front() == '+') return false;
    double value = 0.0;
    // from_chars ignores the locale, so "8.5" reads the same everywhere.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text, so "25.4 mm" fails on the space left before the
    // suffix.
    if (ec != std::errc() || end != text.data() + text.size()) return false;
    double inchValue = value / perInch;
    // from_chars also accepts "inf" and "nan", hence the finite check.
    if (!std::isfinite(inchValue) || inchValue < 0.0 || inchValue > kMaxInches) return false;
    *thousandths = static_cast<int32_t>(std::lround(inchValue * 1000.0));
    return true;
}

double ThousandthsToMm(int32_t thousandths) {
    return thousandths * 25.4 / 1000.0;
}
