// The level filter text of the client settings: a comma-separated list of
// severity names ("emerg", "alert", "crit", "err", "warning", "notice",
// "info", "debug"), blanks allowed around each name; an empty text (or one of
// blanks only) selects every severity. The setting store keeps the text as
// given; the client service reads it through this parser.
#pragma once

#include <bitset>
#include <optional>
#include <string_view>

namespace yelt::setting {

// Bit n set: records of severity n (0 emerg ... 7 debug) are selected.
// nullopt for a text that is not of the form above: an unknown name, a name
// in another letter case, an empty item ("err,,info", a trailing comma).
std::optional<std::bitset<8>> ParseLevelFilter(std::string_view text);

}  // namespace yelt::setting
