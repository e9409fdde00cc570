#include "report/progress_line.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "report/progress_text.h"

namespace {

constexpr std::size_t LONGEST_BAR = 24;   // characters between the brackets
constexpr std::size_t SHORTEST_BAR = 10;  // a shorter bar tells too little to be worth its room
constexpr std::size_t SHORTEST_NAME = 10; // columns of a name shortened from its start, "…" included
constexpr std::string_view ELLIPSIS = "…";

// Columns of UTF-8 text: one per character (the texts here have no wide characters).
std::size_t columns(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The end of `name` in `width` columns, with "…" for what is left out of its start.
std::string end_of(const std::string& name, std::size_t width) {
    if (columns(name) <= width)
        return name;
    std::size_t start = name.size();
    for (std::size_t kept = 0; kept + 1 < width && start > 0;) {
        --start;
        if ((static_cast<unsigned char>(name[start]) & 0xC0) != 0x80)
            ++kept;
    }
    return std::string(ELLIPSIS) + name.substr(start);
}

// Which pieces of the line are shown.
struct Shown {
    bool total = false;
    bool percent = false;
    bool time_left = false;
    bool speed = false;
    std::size_t bar = 0; // characters between the brackets; 0: no bar
    std::string name;
};

struct Pieces {
    ProgressFigures figures;
    std::optional<double> fraction; // of the total done, where the message has a total
};

std::string compose(const Pieces& pieces, const Shown& shown) {
    std::string line;
    if (shown.bar > 0) {
        const auto filled = static_cast<std::size_t>(*pieces.fraction * static_cast<double>(shown.bar));
        line += "[" + std::string(filled, '#') + std::string(shown.bar - filled, '-') + "] ";
    }
    if (shown.percent)
        line += std::to_string(static_cast<int>(*pieces.fraction * 100)) + " %  ";
    line += pieces.figures.done;
    if (shown.total)
        line += " / " + pieces.figures.total;
    std::string extras;
    if (shown.speed)
        extras = *pieces.figures.speed;
    if (shown.time_left)
        extras += (extras.empty() ? "" : " ") + *pieces.figures.time_left;
    if (!extras.empty())
        line += " – " + extras;
    if (!shown.name.empty())
        line += "  " + shown.name;
    return line;
}

} // namespace

std::string progress_line(const ProgressMessage& message, const std::string& file, std::size_t width) {
    Pieces pieces{progress_figures(message), std::nullopt};
    if (message.total && *message.total > 0 && message.downloaded)
        pieces.fraction = std::clamp(
            static_cast<double>(*message.downloaded) / static_cast<double>(*message.total), 0.0, 1.0);

    Shown shown;
    const auto room = [&](const Shown& tried) {
        const std::size_t used = columns(compose(pieces, tried));
        return used <= width ? std::optional<std::size_t>(width - used) : std::nullopt;
    };
    if (!room(shown))
        return "";
    // Each piece in the order it is kept, taken when the line still fits with it.
    const auto take = [&](bool available, auto change) {
        if (!available)
            return;
        Shown tried = shown;
        change(tried);
        if (room(tried))
            shown = tried;
    };
    const bool with_total = pieces.fraction.has_value();
    take(true, [](Shown& s) { s.total = true; });
    take(with_total, [](Shown& s) { s.percent = true; });
    take(pieces.figures.time_left.has_value(), [](Shown& s) { s.time_left = true; });
    take(pieces.figures.speed.has_value(), [](Shown& s) { s.speed = true; });
    take(with_total, [](Shown& s) { s.bar = SHORTEST_BAR; });
    if (!file.empty()) {
        const std::size_t left = *room(shown);
        const std::size_t wanted = std::min(columns(file), SHORTEST_NAME);
        if (left >= 2 + wanted)
            shown.name = end_of(file, left - 2);
    }
    if (shown.bar > 0)
        shown.bar += std::min(LONGEST_BAR - shown.bar, *room(shown));
    return compose(pieces, shown);
}
