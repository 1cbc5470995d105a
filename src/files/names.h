#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/error.h"
#include "files/os.h"

namespace romcarve {

// A name in both spellings: upper-cased as the tool prints it, and as typed, as the file is made.
struct FileName {
  std::string shown;
  std::string typed;
};

// How many bytes the last character of `name` takes: its last code point when the name is UTF-8
// (on Windows WTF-8), else its last byte.
[[nodiscard]] std::size_t LastCharacterLength(std::string_view name);

// What no name may hold on any host, as CheckName refuses it: control characters and the
// wildcards * and ?.
[[nodiscard]] bool RefusedInAnyName(char c);

// What Windows refuses in a name besides, but for the colon of a drive letter.
inline constexpr std::string_view kRefusedByWindows = "\"<>|:";

// How Visible spells a character it escapes by its code point: \u{202e} in a line, \u202e (and
// \U000e0041) for the shell's $'...'.
enum class VisibleFor { kLine, kShell };

// `text` as a line of text shows it: each byte of a control character (C0, DEL, and C1 as UTF-8
// or as a single byte) as \t, \n, \r or \xHH; a bidirectional control, an invisible format
// character or a line separator anywhere, and a combining mark where a name begins (at the start
// or behind a directory separator), as \u{XXXX}; and where \ is a character of names (not on
// Windows), \ as \\. So no name or message can break a line, reach the terminal as an escape or
// reorder what is shown, and no escaped name reads as another name.
[[nodiscard]] std::string Visible(std::string_view text, VisibleFor form = VisibleFor::kLine);

// True when all of `text` is UTF-8 (on Windows WTF-8).
[[nodiscard]] bool IsUtf8(std::string_view text);
// The same with unpaired surrogates allowed or not, whatever the host: JSON takes none.
[[nodiscard]] bool IsUtf8(std::string_view text, bool surrogates);

// True when Visible(text) escapes more than backslashes.
[[nodiscard]] bool HoldsControl(std::string_view text);

// Whose rules a mirrored name under OUTDIR must meet.
enum class NameHosts {
  kThisHost,  // a name found on this host: only what this host cannot create is replaced
  kAnyHost,   // an archive member's: nothing that any host refuses
};

// `part`, one component of a path, with each character that `hosts` refuse in a name made '_'.
[[nodiscard]] std::string Creatable(std::string part, NameHosts hosts);

// Where a name comes from: typed by the user, and then held to CheckName's rules, or found on this
// host (by the batch's walk, or made from such a name), a valid name here whatever it holds.
enum class NameOrigin { kTyped, kFound };

// Refuses what can never name a file here: an empty name (52), and in a typed name control
// characters and the wildcards * and ? (64), which usually come from a glob the shell did not
// expand.
void CheckName(const std::string& name, NameOrigin origin = NameOrigin::kTyped);
// What CheckName would raise for `name`, or nothing for a name it takes: for a caller that tells
// the person before a run, such as the page as a target name is typed.
[[nodiscard]] std::optional<RunError> NameRefusal(const std::string& name,
                                                  NameOrigin origin = NameOrigin::kTyped);

// True for a character that ends a component of a path here: '/', and on Windows '\' as well.
[[nodiscard]] bool IsPathSeparator(char c);

// The last component of `path`, separators at its end aside ("" for "/").
[[nodiscard]] std::string BaseName(const std::string& path);

// `name` inside `directory` ("" for none), with one '/' between them.
[[nodiscard]] std::string Join(const std::string& directory, const std::string& name);

// The components of a path, in order, without empty and "." ones.
[[nodiscard]] std::vector<std::string> PathComponents(std::string_view path);

// The directory holding `path` ("." for a bare name).
[[nodiscard]] std::string ParentDirectory(const std::string& path);

// An existing path that spells `path` with other letter case, component by component, when each
// component not found as typed has exactly one match ignoring ASCII letter case.
// When a component has several matches, `ambiguous` (if given) gets their paths, in byte order.
[[nodiscard]] std::optional<std::string> FindIgnoringCase(
    Os& os, const std::string& path, std::vector<std::string>* ambiguous = nullptr);

// Follows symbolic links in the last component, so that a replacement lands where the link points.
// A link that leads to something no path names (a pipe of /proc/self/fd) is given as it is.
[[nodiscard]] std::string FollowLinks(Os& os, const std::string& path);

}  // namespace romcarve
