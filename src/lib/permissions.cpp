#include "lib/permissions.hpp"

#include "base/glib_ptr.hpp"
#include "base/i18n.hpp"
#include "base/text.hpp"
#include "lib/language.hpp"
#include "lib/navigation.hpp"

#include <glib/gstdio.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace morvane::permissions {

namespace {

Error not_saved(std::string sentence) { return Error{"PermissionAnswer", std::move(sentence)}; }

// The names under which answers are kept in the file. A request for camera
// and microphone is kept as its two parts.
constexpr std::array<std::pair<Kind, std::string_view>, 10> keys{{
    {Kind::Notifications, "notifications"},
    {Kind::Geolocation, "geolocation"},
    {Kind::Camera, "camera"},
    {Kind::Microphone, "microphone"},
    {Kind::ScreenCapture, "screen"},
    {Kind::MediaDevices, "media-devices"},
    {Kind::PointerLock, "pointer-lock"},
    {Kind::ClipboardRead, "clipboard-read"},
    {Kind::ProtectedMedia, "protected-media"},
    {Kind::StorageAccess, "storage-access"},
}};

std::optional<std::string_view> key_of(Kind kind) {
  for (const auto &[k, name] : keys) {
    if (k == kind)
      return name;
  }
  return std::nullopt;
}

// The kinds an answer to `kind` is kept as.
std::vector<Kind> parts_of(Kind kind) {
  if (kind == Kind::CameraAndMicrophone)
    return {Kind::Camera, Kind::Microphone};
  if (kind == Kind::Other)
    return {};
  return {kind};
}

constexpr std::string_view allow_text = "allow";
constexpr std::string_view deny_text = "deny";

// Whether `name` can be a group of the key file: GLib refuses brackets and
// control characters there, and an empty name.
bool valid_group(std::string_view name) {
  if (name.empty())
    return false;
  for (const char c : name) {
    if (c == '[' || c == ']' || g_ascii_iscntrl(c))
      return false;
  }
  return true;
}

bool valid_key(std::string_view key) {
  if (key.empty())
    return false;
  for (const char c : key) {
    if (!g_ascii_isalnum(c) && c != '-')
      return false;
  }
  return true;
}

using text::trim;

// The lines of a damaged file that still make sense: comments, group headers
// with a valid name, and "key=value" lines with a plain key under such a
// header. Keys under a header that was dropped go too, as they would
// otherwise count for the group before it. Counts the lines dropped.
std::string salvage(std::string_view text, int &dropped) {
  std::string out;
  bool in_group = false;
  dropped = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::string_view bare = trim(line);
    bool keep = false;
    if (!g_utf8_validate(line.data(), gssize(line.size()), nullptr) ||
        line.find('\0') != std::string_view::npos) {
      keep = false;
    } else if (bare.empty() || bare.front() == '#') {
      keep = true;
    } else if (bare.front() == '[') {
      in_group = bare.back() == ']' && valid_group(bare.substr(1, bare.size() - 2));
      keep = in_group;
    } else if (const size_t eq = bare.find('='); eq != std::string_view::npos) {
      keep = in_group && valid_key(trim(bare.substr(0, eq)));
    }
    if (keep) {
      out.append(bare);
      out += '\n';
    } else {
      ++dropped;
    }
  }
  return out;
}

// A damaged file is copied aside before it is replaced: "<path>.damaged",
// then "<path>.damaged.1", "<path>.damaged.2", … for later damage, so that no
// earlier copy (nor anything else on such a name) is written over.
constexpr int max_damaged_copies = 1000;

std::string copy_name(const std::string &path, int n) {
  return path + ".damaged" + (n == 0 ? std::string() : "." + std::to_string(n));
}

bool name_taken(const std::string &name) {
  GStatBuf info;
  return g_lstat(name.c_str(), &info) == 0 || errno != ENOENT;
}

// The name the next copy gets, as far as can be told now.
std::string next_copy_name(const std::string &path) {
  for (int n = 0; n < max_damaged_copies; ++n) {
    if (const std::string name = copy_name(path, n); !name_taken(name))
      return name;
  }
  return copy_name(path, max_damaged_copies);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (n == 0)
        errno = EIO;
      return false;
    }
    text.remove_prefix(size_t(n));
  }
  return true;
}

// Writes `text` to a new file beside `path` on the first free copy name,
// flushed to the disk and read back. Returns the copy's name, or a sentence
// naming what failed and why; a copy that failed half-way is removed (it was
// made here, under a name nothing held).
Result<std::string> keep_copy(const std::string &path, std::string_view text) {
  for (int n = 0; n < max_damaged_copies; ++n) {
    const std::string name = copy_name(path, n);
    const int fd = g_open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST)
      continue;
    const auto failed = [&](int err) {
      return Error{"PermissionAnswer", "the permission answer was not saved: the damaged " + path +
                                           " could not be copied to " + name + " (" +
                                           language::system_reason(err, "C") +
                                           "), so it is kept as it is"};
    };
    if (fd < 0)
      return failed(errno);
    int err = 0;
    if (!write_all(fd, text) || fsync(fd) != 0)
      err = errno;
    if (close(fd) != 0 && err == 0)
      err = errno;
    if (err == 0) {
      char *back = nullptr;
      gsize length = 0;
      if (!g_file_get_contents(name.c_str(), &back, &length, nullptr))
        err = EIO;
      else if (std::string_view(GCharPtr(back).get(), length) != text)
        err = EIO;
    }
    if (err != 0) {
      g_unlink(name.c_str());
      return failed(err);
    }
    return name;
  }
  return Error{"PermissionAnswer", "the permission answer was not saved: the damaged " + path +
                                       " could not be copied aside, as " +
                                       copy_name(path, max_damaged_copies - 1) +
                                       " and every name before it are taken"};
}

// The byte-order mark some editors put at the start of UTF-8 text.
constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

} // namespace

std::optional<std::string> origin_of(std::string_view url) {
  if (url.find('\0') != std::string_view::npos)
    return std::nullopt;
  const std::string text(url);
  GUriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri)
    return std::nullopt;
  const std::string scheme = text::ascii_lower(g_uri_get_scheme(uri.get()));
  const char *host = g_uri_get_host(uri.get());
  if (!host || !*host)
    return std::nullopt;
  int port = g_uri_get_port(uri.get());
  if (scheme == "http" && port == 80)
    port = -1;
  else if (scheme == "https" && port == 443)
    port = -1;
  else if (scheme != "http" && scheme != "https" && scheme != app_scheme)
    return std::nullopt;
  std::string origin = scheme + "://";
  // An IPv6 address keeps its brackets, as in the URL.
  const std::string host_text = text::ascii_lower(host);
  if (host_text.find(':') != std::string::npos)
    origin += "[" + host_text + "]";
  else
    origin += host_text;
  if (port >= 0)
    origin += ":" + std::to_string(port);
  return origin;
}

std::optional<std::string> askable_origin(std::string_view page_url, Kind kind,
                                          std::optional<std::string_view> frame_origin) {
  if (kind == Kind::StorageAccess)
    return std::nullopt;
  const auto parsed = NavigationUrl::parse(page_url);
  if (!parsed || parsed->scheme == app_scheme || !allow_navigation(*parsed))
    return std::nullopt;
  auto origin = origin_of(page_url);
  if (!origin)
    return std::nullopt;
  if (frame_origin && text::ascii_lower(*frame_origin) != *origin)
    return std::nullopt;
  return origin;
}

void AskingDocument::committed(std::string_view url) {
  ++generation_;
  if (url.empty())
    url_.reset();
  else
    url_ = std::string(url);
}

void AskingDocument::gone() {
  ++generation_;
  url_.reset();
}

std::optional<AskingDocument::Document> AskingDocument::current() const {
  if (!url_)
    return std::nullopt;
  return Document{*url_, generation_};
}

bool AskingDocument::is_current(unsigned long long generation) const {
  return url_ && generation == generation_;
}

std::string site_name(std::string_view origin) {
  const size_t sep = origin.find("://");
  return std::string(sep == std::string_view::npos ? origin : origin.substr(sep + 3));
}

std::string prompt_text(std::string_view site, Kind kind) {
  const char *what = nullptr;
  switch (kind) {
  case Kind::Notifications:
    what = N_("%s wants to show notifications");
    break;
  case Kind::Geolocation:
    what = N_("%s wants to know your location");
    break;
  case Kind::Camera:
    what = N_("%s wants to use your camera");
    break;
  case Kind::Microphone:
    what = N_("%s wants to use your microphone");
    break;
  case Kind::CameraAndMicrophone:
    what = N_("%s wants to use your camera and microphone");
    break;
  case Kind::ScreenCapture:
    what = N_("%s wants to see your screen");
    break;
  case Kind::MediaDevices:
    what = N_("%s wants to know which cameras and microphones you have");
    break;
  case Kind::PointerLock:
    what = N_("%s wants to lock and hide your mouse pointer");
    break;
  case Kind::ClipboardRead:
    what = N_("%s wants to read your clipboard");
    break;
  case Kind::ProtectedMedia:
    what = N_("%s wants to play protected media");
    break;
  case Kind::StorageAccess:
    what = N_("%s wants to use its cookies and stored data here");
    break;
  case Kind::Other:
    what = N_("%s asks for a permission");
    break;
  }
  return language::format(_(what), site);
}

std::optional<Kind> kind_for_query(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, Kind>, 6> names{{
      {"notifications", Kind::Notifications},
      {"geolocation", Kind::Geolocation},
      {"camera", Kind::Camera},
      {"microphone", Kind::Microphone},
      {"clipboard-read", Kind::ClipboardRead},
      {"storage-access", Kind::StorageAccess},
  }};
  for (const auto &[n, kind] : names) {
    if (n == name)
      return kind;
  }
  return std::nullopt;
}

Store Store::load(std::string path, std::string *problem) {
  Store store;
  store.path_ = std::move(path);
  store.file_.reset(g_key_file_new());
  if (problem)
    problem->clear();

  char *contents = nullptr;
  gsize length = 0;
  ErrorSlot read_error;
  if (!g_file_get_contents(store.path_.c_str(), &contents, &length, read_error.out())) {
    const bool missing = g_error_matches(read_error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT);
    if (!missing) {
      // The answers in it may be fine: keep the file as it is.
      store.writable_ = false;
      if (problem)
        *problem = "the saved permission answers could not be read (" +
                   std::string(read_error.message()) +
                   "); sites will be asked again, and new answers hold until the shell ends";
    }
    return store;
  }
  const std::string original(GCharPtr(contents).get(), length);
  std::string_view text = original;
  if (text.starts_with(utf8_bom))
    text.remove_prefix(utf8_bom.size());

  // GLib's key file takes any bytes; text that is not UTF-8 (or holds a NUL)
  // is damage all the same.
  const GKeyFileFlags flags = GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS);
  std::string reason = "it is not UTF-8 text";
  if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
    ErrorSlot parse_error;
    if (g_key_file_load_from_data(store.file_.get(), text.data(), text.size(), flags,
                                  parse_error.out()))
      return store;
    reason = parse_error.message();
  }

  int dropped = 0;
  const std::string kept = salvage(text, dropped);
  store.file_.reset(g_key_file_new());
  if (!g_key_file_load_from_data(store.file_.get(), kept.data(), kept.size(), flags, nullptr)) {
    store.file_.reset(g_key_file_new());
  }
  store.damaged_ = original;
  if (problem)
    *problem = "the saved permission answers in " + store.path_ + " are damaged (" + reason +
               "); " + std::to_string(dropped) +
               " line(s) are ignored, and the file as it was is kept as " +
               next_copy_name(store.path_) + " when an answer is next saved";
  return store;
}

std::optional<Answer> Store::answer(std::string_view origin, Kind kind) const {
  const std::vector<Kind> parts = parts_of(kind);
  if (parts.empty())
    return std::nullopt;
  const std::string group(origin);
  bool all_allowed = true;
  for (const Kind part : parts) {
    GCharPtr value(g_key_file_get_value(file_.get(), group.c_str(),
                                        std::string(*key_of(part)).c_str(), nullptr));
    const std::string_view text = value ? trim(value.get()) : std::string_view{};
    if (text == deny_text)
      return Answer::Deny;
    if (text != allow_text)
      all_allowed = false;
  }
  return all_allowed ? std::optional(Answer::Allow) : std::nullopt;
}

Result<void> Store::remember(std::string_view origin, Kind kind, Answer answer) {
  const std::vector<Kind> parts = parts_of(kind);
  const std::string group(origin);
  if (parts.empty() || !valid_group(group))
    return {};
  for (const Kind part : parts) {
    g_key_file_set_value(file_.get(), group.c_str(), std::string(*key_of(part)).c_str(),
                         std::string(answer == Answer::Allow ? allow_text : deny_text).c_str());
  }
  if (!writable_)
    return not_saved("the permission answer was not saved: " + path_ +
                     " could not be read at start, and is kept as it is");

  GCharPtr dir(g_path_get_dirname(path_.c_str()));
  if (g_mkdir_with_parents(dir.get(), 0700) != 0) {
    const int err = errno;
    return not_saved("the permission answer could not be saved: the folder " +
                     std::string(dir.get()) + " could not be created (" +
                     language::system_reason(err, "C") + ")");
  }
  if (damaged_) {
    // The damaged file goes aside once, before it is replaced; it is not
    // replaced unless its copy is safely on the disk.
    if (auto copy = keep_copy(path_, *damaged_); !copy)
      return std::move(copy).error();
    damaged_.reset();
  }
  // g_key_file_save_to_file writes a temporary file and renames it over the
  // old one.
  ErrorSlot error;
  if (!g_key_file_save_to_file(file_.get(), path_.c_str(), error.out()))
    return not_saved("the permission answer could not be saved in " + path_ + " (" +
                     error.message() + ")");
  return {};
}

std::vector<std::string> Store::origins(Kind kind, Answer answer) const {
  std::vector<std::string> out;
  if (kind == Kind::CameraAndMicrophone || kind == Kind::Other)
    return out;
  GStrvPtr groups(g_key_file_get_groups(file_.get(), nullptr));
  for (char **group = groups.get(); *group; ++group) {
    if (this->answer(*group, kind) == answer)
      out.emplace_back(*group);
  }
  return out;
}

} // namespace morvane::permissions
