// The pieces of a host program's command line that every host reads alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvanel::host {

// Accepts "--name VALUE" and "--name=VALUE" at args[i]; true when args[i] is
// the option (i then points at its last word). A missing value sets `error`.
bool TakeOption(const std::vector<std::string>& args, std::size_t& i, const std::string& name, std::string& value,
                std::optional<std::string>& error);

// A decimal number without sign, at most `max`.
std::optional<uint32_t> ParseDecimal(const std::string& text, uint32_t max);

// A version is a decimal number without sign within the range of int32_t.
std::optional<int32_t> ParseVersion(const std::string& text);

}  // namespace orvanel::host
