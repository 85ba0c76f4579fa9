#include "lib/downloads.hpp"

#include "base/glib_ptr.hpp"
#include "base/i18n.hpp"
#include "base/text.hpp"
#include "lib/language.hpp"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane::downloads {

namespace {

// A sentence of the shell's naming `name` and `folder`, with the system's
// reason for `error` in the sentence's language. `format` is marked N_().
Error failure(const char *format, std::string_view name, const std::string &folder, int error) {
  const language::Sentence sentence = language::translate(format);
  return Error{"Downloads",
               name.empty() ? language::format(sentence.text, folder,
                                               language::system_reason(error, sentence.locale))
                            : language::format(sentence.text, name, folder,
                                               language::system_reason(error, sentence.locale))};
}

Error folder_error(const std::string &folder, const char *format, int error) {
  return failure(format, {}, folder, error);
}

// Control characters, and characters that draw nothing or move the text
// around: the format characters (bidirectional marks, embeddings, overrides
// and isolates, which can show "exe.txt" for a name that ends in ".exe"; the
// Arabic letter mark; zero-width spaces and joiners, the word joiner, the
// byte order mark, soft hyphens, tags) and the line and paragraph
// separators. A name shows what it holds.
bool is_hidden_control(gunichar c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
    return true;
  switch (g_unichar_type(c)) {
  case G_UNICODE_FORMAT:
  case G_UNICODE_LINE_SEPARATOR:
  case G_UNICODE_PARAGRAPH_SEPARATOR:
    return true;
  default:
    return false;
  }
}

// `text` with invalid UTF-8 and control characters replaced by "_".
std::string clean_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char *p = text.data();
  const char *end = text.data() + text.size();
  while (p < end) {
    const gunichar c = g_utf8_get_char_validated(p, end - p);
    if (c == gunichar(-1) || c == gunichar(-2)) {
      out += '_';
      ++p;
      continue;
    }
    const char *next = g_utf8_next_char(p);
    if (is_hidden_control(c))
      out += '_';
    else
      out.append(p, next);
    p = next;
  }
  return out;
}

// The longest prefix of valid UTF-8 `text` with at most `bytes` bytes that
// ends at a character boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes)
    return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
    --end;
  return text.substr(0, end);
}

using text::trim;

// `name` cut to `limit` bytes, the extension kept whole when the stem can
// still have a character. A cut elsewhere can leave the end of the name
// looking like an extension it did not have ("report.desktop-notes" cut to
// "report.desktop"): such endings are dropped, so that a cut name has its
// own extension or none.
std::string fit(std::string_view name, std::size_t limit) {
  if (name.size() <= limit)
    return std::string(name);
  const NameParts parts = split_extension(name);
  if (!parts.extension.empty() && parts.extension.size() < limit) {
    const std::string_view stem = cut_at_boundary(parts.stem, limit - parts.extension.size());
    if (!stem.empty())
      return std::string(stem) + parts.extension;
  }
  std::string_view cut = cut_at_boundary(name, limit);
  for (NameParts left = split_extension(cut); !left.extension.empty();
       left = split_extension(cut)) {
    cut = trim(cut.substr(0, left.stem.size()));
  }
  return cut.empty() ? std::string(fallback_name) : std::string(cut);
}

// Moves `from` to `to` unless `to` exists, atomically. 0 or the error number
// (EEXIST when the name is taken).
int move_without_replacing(const char *from, const char *to) {
#ifdef RENAME_NOREPLACE
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
    return errno;
#endif
  // File systems without the no-replace rename: a hard link fails on an
  // existing name, as atomically.
  if (link(from, to) == 0) {
    g_unlink(from);
    return 0;
  }
  if (errno != EPERM && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
    return errno;
  // Nor hard links (FAT, some network file systems): the name is claimed by
  // creating an empty file exclusively, then the download replaces that file
  // of the shell's own.
  const int fd = g_open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0)
    return errno;
  close(fd);
  if (g_rename(from, to) == 0)
    return 0;
  const int error = errno;
  g_unlink(to);
  return error;
}

} // namespace

std::string folder_path(const char *configured, std::string_view home) {
  if (configured && *configured)
    return configured;
  return GCharPtr(g_build_filename(std::string(home).c_str(), "Downloads", nullptr)).get();
}

std::string user_folder_path() {
  return folder_path(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
}

Result<void> prepare_folder(const std::string &folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0)
    return folder_error(folder, N_("the Downloads folder %s cannot be created: %s"), errno);
  GStatBuf st;
  if (g_stat(folder.c_str(), &st) != 0)
    return folder_error(folder, N_("the Downloads folder %s cannot be used: %s"), errno);
  if (!S_ISDIR(st.st_mode))
    return folder_error(folder, N_("the Downloads folder %s cannot be used: %s"), ENOTDIR);
  if (g_access(folder.c_str(), W_OK | X_OK) != 0)
    return folder_error(folder, N_("the Downloads folder %s cannot be written to: %s"), errno);
  return {};
}

std::string plain_file_name(std::string_view suggested) {
  // The last part that names something: directories, "." and ".." go.
  std::string_view last;
  std::size_t start = 0;
  while (start <= suggested.size()) {
    std::size_t end = suggested.find_first_of("/\\", start);
    if (end == std::string_view::npos)
      end = suggested.size();
    const std::string_view part = trim(suggested.substr(start, end - start));
    if (!part.empty() && part != "." && part != "..")
      last = part;
    start = end + 1;
  }

  std::string name = clean_characters(last);
  // Leading dots would hide the file; white space around the name is lost
  // to the eye.
  std::string_view rest = name;
  while (!rest.empty() && (rest.front() == '.' || text::is_ascii_space(rest.front())))
    rest.remove_prefix(1);
  rest = trim(rest);
  if (rest.empty())
    return std::string(fallback_name);
  return fit(rest, max_name_bytes);
}

NameParts split_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0)
    return NameParts{std::string(name), {}};
  const std::string_view extension = name.substr(dot);
  if (extension.size() < 2 || extension.size() > 16 ||
      extension.find_first_of(" \t") != std::string_view::npos)
    return NameParts{std::string(name), {}};
  std::size_t cut = dot;
  // "archive.tar.gz" is an archive, not a ".gz" of "archive.tar".
  if (dot > 4 && name.substr(dot - 4, 4) == ".tar")
    cut = dot - 4;
  return NameParts{std::string(name.substr(0, cut)), std::string(name.substr(cut))};
}

std::string candidate_name(std::string_view name, unsigned n) {
  if (n == 0)
    return fit(name, max_name_bytes);
  const NameParts parts = split_extension(name);
  const std::string suffix = " (" + std::to_string(n) + ")" + parts.extension;
  std::string_view stem = parts.stem;
  if (stem.size() + suffix.size() > max_name_bytes)
    stem = cut_at_boundary(stem, max_name_bytes - suffix.size());
  return std::string(stem) + suffix;
}

bool answer_saved_as_download(unsigned status, bool type_shown) {
  return !type_shown && (status == 0 || (status >= 200 && status <= 299));
}

bool cut_short(std::uint64_t announced, std::string_view content_encoding, std::uint64_t size) {
  const std::string encoding = text::ascii_lower(trim(content_encoding));
  return announced > 0 && (encoding.empty() || encoding == "identity") && size < announced;
}

Result<std::string> make_staging_folder(const std::string &folder, const FolderOwner &owner) {
  const std::string pattern = std::string(staging_prefix) + "XXXXXX";
  GCharPtr path(g_build_filename(folder.c_str(), pattern.c_str(), nullptr));
  if (!g_mkdtemp_full(path.get(), 0700))
    return folder_error(folder, N_("the Downloads folder %s cannot take a new download: %s"),
                        errno);
  if (auto marked = write_owner_marker(path.get(), owner); !marked) {
    remove_staging_folder(path.get());
    return folder_error(folder, N_("the Downloads folder %s cannot take a new download: %s"),
                        marked.error().code);
  }
  return std::string(path.get());
}

std::vector<std::string> sweep_staging_folders(const std::string &folder, const FolderOwner &self) {
  std::vector<std::string> removed;
  GDir *dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir)
    return removed;
  const std::string partial = std::string(staged_name) + std::string(partial_suffix);
  while (const char *name = g_dir_read_name(dir)) {
    if (!g_str_has_prefix(name, std::string(staging_prefix).c_str()))
      continue;
    GCharPtr path(g_build_filename(folder.c_str(), name, nullptr));
    if (!folder_left_behind(path.get(), self))
      continue;
    const std::string made[] = {std::string(staged_name), partial, std::string(owner_marker_name)};
    // Anything else inside (a folder where a file was, a file the shell does
    // not make) keeps the whole folder as it is.
    bool only_made = true;
    if (GDir *inside = g_dir_open(path.get(), 0, nullptr)) {
      while (const char *entry = g_dir_read_name(inside)) {
        GCharPtr file(g_build_filename(path.get(), entry, nullptr));
        GStatBuf st;
        only_made = only_made &&
                    std::find(std::begin(made), std::end(made), entry) != std::end(made) &&
                    g_lstat(file.get(), &st) == 0 && S_ISREG(st.st_mode);
      }
      g_dir_close(inside);
    } else {
      only_made = false;
    }
    if (!only_made)
      continue;
    for (const std::string &file : made)
      g_unlink(GCharPtr(g_build_filename(path.get(), file.c_str(), nullptr)).get());
    if (g_rmdir(path.get()) == 0)
      removed.emplace_back(path.get());
  }
  g_dir_close(dir);
  return removed;
}

void remove_staging_folder(const std::string &staging) {
  if (GDir *dir = g_dir_open(staging.c_str(), 0, nullptr)) {
    while (const char *entry = g_dir_read_name(dir)) {
      GCharPtr path(g_build_filename(staging.c_str(), entry, nullptr));
      g_unlink(path.get());
    }
    g_dir_close(dir);
  }
  g_rmdir(staging.c_str());
}

Result<std::string> claim_name(const std::string &from, const std::string &folder,
                               std::string_view name) {
  // Enough for any number of downloads of one name; the bound only keeps a
  // folder that answers "taken" to everything from looping forever.
  constexpr unsigned attempts = 10000;
  for (unsigned n = 0; n < attempts; ++n) {
    const std::string target =
        GCharPtr(g_build_filename(folder.c_str(), candidate_name(name, n).c_str(), nullptr)).get();
    const int error = move_without_replacing(from.c_str(), target.c_str());
    if (error == 0)
      return target;
    if (error != EEXIST)
      return failure(N_("%s could not be saved in %s: %s"), name, folder, error);
  }
  return Error{
      "Downloads",
      language::format(_("%s could not be saved in %s: every name tried is taken"), name, folder)};
}

bool ProgressSpeech::tell(Event event, std::int64_t now_us) {
  if (ended_)
    return false;
  switch (event) {
  case Event::Started:
    if (started_)
      return false;
    break;
  case Event::Progress:
    // The first progress comes at least an interval after the start.
    if (started_ && now_us - last_us_ < interval_us_)
      return false;
    break;
  case Event::Ended:
    ended_ = true;
    return true;
  }
  started_ = true;
  last_us_ = now_us;
  return true;
}

PanelFold panel_fold(std::span<const RowState> rows, const PanelUse &use, std::int64_t now_us) {
  const bool all_ended =
      !rows.empty() && std::ranges::all_of(rows, [](RowState r) { return r == RowState::Ended; });
  if (!all_ended || use.pointer_inside || use.focus_inside)
    return {PanelFold::Act::Stay, 0};
  const std::int64_t due = use.last_us + panel_rest_us;
  if (now_us >= due)
    return {PanelFold::Act::Fold, 0};
  return {PanelFold::Act::AskAgain, due};
}

} // namespace morvane::downloads
