// Downloads, without the toolkit: where they are saved, how the name a server
// suggests becomes a plain file name, and how a finished download takes its
// final name without ever replacing a file that is already there.
//
// The engine writes a download into a staging folder of its own, hidden inside
// the Downloads folder (so it is on the same file system and never looks like
// a finished file). Only a complete download is moved to its final name, and
// that move fails rather than replace anything: a taken name gets " (1)",
// " (2)", ... before its extension, so two downloads finishing at once, in
// this process or another, never end up under one name.
#pragma once

#include "base/result.hpp"
#include "lib/instance.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::downloads {

// The longest file name the usual file systems accept, in bytes.
inline constexpr std::size_t max_name_bytes = 255;

// The name given to a download whose suggested name leaves nothing usable.
inline constexpr std::string_view fallback_name = "download";

// The Downloads folder: `configured` (the desktop's download folder) when it
// is set and not empty, otherwise "Downloads" in `home`.
std::string folder_path(const char *configured, std::string_view home);

// The Downloads folder of this user, as GLib reports the desktop's settings.
std::string user_folder_path();

// Creates `folder` with its parents when it is missing; then it must be a
// folder this process can write to. Nothing on success, otherwise an error
// naming the folder and the system's reason.
Result<void> prepare_folder(const std::string &folder);

// The server's suggested name reduced to a plain file name: the last part
// after any "/" or "\" ("." and ".." parts dropped), invalid UTF-8, control
// characters (C0, DEL, C1) and characters that show nothing (format
// characters such as the bidirectional overrides that can disguise an
// extension, zero-width characters, line and paragraph separators) replaced
// by "_", surrounding white space and leading dots removed, at most
// max_name_bytes cut at a character boundary while keeping the extension; a
// cut never leaves an extension the name did not have. Nothing left gives
// fallback_name. Never empty, never "." or "..", never holds "/" or a NUL
// byte.
std::string plain_file_name(std::string_view suggested);

// A plain file name split before its extension: "report" and ".pdf",
// "archive" and ".tar.gz". An extension is a final dot (not the first
// character) with 1 to 15 bytes after it and no white space; ".tar" before
// one joins it. A name without one has an empty extension.
struct NameParts {
  std::string stem;
  std::string extension;
};
NameParts split_extension(std::string_view name);

// The `n`-th name tried for `name` (a plain file name): `name` itself for 0,
// then "stem (n).ext". The stem is shortened at a character boundary so that
// the result stays within max_name_bytes.
std::string candidate_name(std::string_view name, unsigned n);

// Whether the answer to a page's own load is saved as a download rather than
// shown: a successful answer (HTTP status 2xx, or 0 where there is none, as for
// a file: URL) of a type the view cannot show.
bool answer_saved_as_download(unsigned status, bool type_shown);

// Whether a download the engine reports as finished holds fewer bytes than
// the server announced: the engine takes a connection that ends early for the
// end of the body. Content-Length counts the bytes as sent, so only a body
// sent without a content encoding can be compared; `announced` 0 is unknown.
bool cut_short(std::uint64_t announced, std::string_view content_encoding, std::uint64_t size);

// The prefix of a staging folder's name.
inline constexpr std::string_view staging_prefix = ".morvane-download-";

// The name the engine is given for the file inside a staging folder. Short,
// so that the engine's own partial file beside it (this name with
// partial_suffix) has a name every file system takes.
inline constexpr std::string_view staged_name = "download";
inline constexpr std::string_view partial_suffix = ".wkdownload";

// Makes a new private staging folder (mode 0700, a hidden name of its own)
// inside `folder`, for the engine to write one download into, with a marker
// naming `owner` (instance.hpp), so that a later start can tell one left
// behind. Its path, or an error naming the folder and the system's reason.
Result<std::string> make_staging_folder(const std::string &folder, const FolderOwner &owner);

// Removes the staging folders in `folder` (the Downloads folder) that earlier
// runs of `self`'s profile left behind (their marker names the profile and a
// process that is gone), with the files the shell and the engine make in one
// (the marker, the download and its partial file) and nothing else: a staging
// folder holding anything more stays. Returns the folders removed.
std::vector<std::string> sweep_staging_folders(const std::string &folder, const FolderOwner &self);

// Removes a staging folder with whatever the engine left in it (a partial
// file); the folder was the shell's own, so nothing of the user's is in it.
void remove_staging_folder(const std::string &staging);

// Moves the finished file `from` into `folder` under the first candidate of
// `name` that is free at the moment of the move, atomically: a file that is
// there already, or arrives meanwhile, is never replaced, and tried names are
// skipped. Returns the final path, or an error naming the file, the folder
// and the system's reason; `from` stays where it was then.
Result<std::string> claim_name(const std::string &from, const std::string &folder,
                               std::string_view name);

// What a screen reader is told of one download: its start and its end
// (saved, failed or cancelled) as they come, and its progress at most once
// every `progress_interval_us`, so that it is not kept talking for the whole
// download. The progress is in the row to be read at any time.
class ProgressSpeech {
public:
  enum class Event { Started, Progress, Ended };

  static constexpr std::int64_t default_interval_us = 5'000'000;
  explicit ProgressSpeech(std::int64_t progress_interval_us = default_interval_us)
      : interval_us_(progress_interval_us) {}

  // Whether `event`, at `now_us` (a monotonic clock, in microseconds), is
  // told. Nothing is told after the end.
  bool tell(Event event, std::int64_t now_us);

  // When progress is next told, once the download has started.
  std::int64_t next_progress_us() const { return last_us_ + interval_us_; }

private:
  std::int64_t interval_us_;
  std::int64_t last_us_ = 0;
  bool started_ = false;
  bool ended_ = false;
};

// How a download stands in the downloads panel, for whether the panel may
// fold away: running, ended (saved, or cancelled by the user), or failed and
// not yet dismissed by the user (closing the panel dismisses it).
enum class RowState : std::uint8_t { Running, Ended, Failed };

// How long the panel stays after its last download has ended, or after the
// user last used it, before it folds to its small button.
inline constexpr std::int64_t panel_rest_us = 5'000'000;

// What the user does with the panel: the pointer over it, the keyboard in
// it, and the latest of a click in it, either of those ending, a download in
// it ending and the panel being shown (a monotonic clock, in microseconds).
struct PanelUse {
  bool pointer_inside = false;
  bool focus_inside = false;
  std::int64_t last_us = 0;
};

// Whether the panel folds to its button now, is asked again at `at_us`, or
// stays until something changes.
struct PanelFold {
  enum class Act : std::uint8_t { Stay, Fold, AskAgain };
  Act act = Act::Stay;
  std::int64_t at_us = 0; // for AskAgain
  friend bool operator==(const PanelFold &, const PanelFold &) = default;
};

// The panel with `rows` folds once every download in it has ended, none has
// failed, and the user has left it alone (pointer and keyboard outside it)
// for panel_rest_us since `use.last_us`; until then it is asked again when
// that time comes, or, while a download runs or has failed or the user is in
// the panel, it stays. An empty panel stays (there is nothing to fold).
PanelFold panel_fold(std::span<const RowState> rows, const PanelUse &use, std::int64_t now_us);

} // namespace morvane::downloads
