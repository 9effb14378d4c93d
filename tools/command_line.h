#pragma once
// What the tools' command lines share (CLI11): the error text, the exit codes
// of a wrong command line and of --help, and ranges that name their bounds.
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <type_traits>

#include <CLI/CLI.hpp>

namespace orvi::cli {

// Errors read "TOOL: what is wrong" on stderr, as the tools' other errors do.
inline void PrefixErrors(CLI::App& app, std::string tool) {
  app.failure_message([tool](const CLI::App*, const CLI::Error& e) {
    return tool + ": " + e.what() + "\nRun with --help for more information.\n";
  });
}

// Each command with subcommands takes exactly one: a stray word is then named
// as unexpected rather than taken for a missing subcommand, which is checked
// after parsing.
inline void OneSubcommandEach(CLI::App& app) {
  for (CLI::App* sub : app.get_subcommands({})) OneSubcommandEach(*sub);
  if (!app.get_subcommands({}).empty()) app.require_subcommand(0, 1);
}

inline void CheckSubcommandGiven(const CLI::App& app) {
  if (app.get_subcommands({}).empty()) return;
  if (app.get_subcommands().empty())
    throw CLI::RequiredError(app.get_parent() ? app.get_name() + ": a subcommand" : "A subcommand");
  for (const CLI::App* sub : app.get_subcommands()) CheckSubcommandGiven(*sub);
}

// Parses the command line; runs the chosen subcommand's callback, if any.
// Returns the code to end with when the command line was wrong (`usageCode`)
// or asked for help (0, the help on stdout); nullopt to go on.
inline std::optional<int> Parse(CLI::App& app, int argc, char** argv, int usageCode) {
  OneSubcommandEach(app);
  try {
    app.parse(argc, argv);
    CheckSubcommandGiven(app);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : usageCode;
  }
  return std::nullopt;
}

enum class Lower { kFrom, kAbove };

// A number from `min` (or above it) to `max`, the whole text. Unlike
// CLI::Range it refuses NaN and prints the bounds as given.
template <typename T>
CLI::Validator Within(T min, T max, Lower lower = Lower::kFrom) {
  std::ostringstream bounds;
  bounds.precision(12);
  bounds << (lower == Lower::kAbove ? "above " : "") << min << (lower == Lower::kAbove ? " up to " : " to ") << max;
  const std::string text = bounds.str();
  return CLI::Validator(
      [=](std::string& input) -> std::string {
        T value{};
        if (!CLI::detail::lexical_cast(input, value))
          return input + (std::is_integral_v<T> ? " is not a whole number" : " is not a number");
        const bool above = lower == Lower::kAbove ? value > min : value >= min;
        if constexpr (std::is_floating_point_v<T>) {
          if (std::isnan(value)) return input + " is not a number";
        }
        if (!above || value > max) return input + " is out of range: " + text;
        return {};
      },
      text);
}

// Refuses an empty text ("" from a script whose variable was not set).
inline const CLI::Validator kNonEmpty(
    [](std::string& input) { return input.empty() ? std::string("must not be empty") : std::string(); }, "");

}  // namespace orvi::cli
