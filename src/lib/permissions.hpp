// Permission requests of pages: who may be asked at all, what the prompt says,
// and the answers the user gave, kept per origin and kind in a small file of
// the profile. The decisions here need no toolkit; the backend asks the user
// and hands the answers to the engine.
#pragma once

#include "base/glib_ptr.hpp"
#include "base/result.hpp"

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::permissions {

// What a page asks for.
enum class Kind {
  Notifications,
  Geolocation,
  Camera,
  Microphone,
  CameraAndMicrophone, // one request for both; remembered as the two of them
  ScreenCapture,
  MediaDevices, // the list of cameras and microphones, with their names
  PointerLock,
  ClipboardRead,
  ProtectedMedia, // a media key system (DRM)
  StorageAccess,  // an embedded frame's own cookies and storage
  Other,          // anything the engine asks that is not named above
};

enum class Answer { Allow, Deny };

// The origin ("scheme://host" with ":port" when not the scheme's default) of
// an http or https URL, or of a URL of the app-local scheme; nothing for text
// that is not such a URL or has no host.
std::optional<std::string> origin_of(std::string_view url);

// The origin the user is asked about, or nothing when the request is denied
// without a prompt. `page_url` is the address of the window's top-level page;
// `frame_origin`, when known, is the origin of the frame that asks. Denied:
// pages the navigation filter does not admit, the embedded pages (the
// app-local origin), any frame whose origin is not the page's, and storage
// access, which the engine asks only for frames of another site.
std::optional<std::string> askable_origin(std::string_view page_url, Kind kind,
                                          std::optional<std::string_view> frame_origin = {});

// The document of a view that a request comes from. The engine names only the
// view that asks; the view's address is the one being loaded while a
// navigation is pending, yet the document that asks is the one committed
// before, which keeps running until the next one commits. So the backend
// follows each view's loads here and binds every request to the document
// committed at that moment. Between documents (before the first commit, after
// the view's web process ended) there is none, and requests are denied.
class AskingDocument {
public:
  // A document: its address at commit and a number no other document of the
  // view had, to tell whether it is still the one shown.
  struct Document {
    std::string url;
    unsigned long long generation;
  };

  // A load starts: the committed document keeps running until the next one
  // commits (or the load fails), so nothing changes.
  void started() {}
  // A new document committed at `url` (an empty address: a document whose
  // address is not known, which asks for nothing).
  void committed(std::string_view url);
  // The view's web process ended: no document is left to ask.
  void gone();

  // The document that asks now, or nothing between documents.
  std::optional<Document> current() const;
  // Whether the document of `generation` is still the one shown, when an
  // answer to its request is applied.
  bool is_current(unsigned long long generation) const;

private:
  std::optional<std::string> url_;
  unsigned long long generation_ = 0;
};

// How the prompt names a site: its host, with the port when the origin has one.
std::string site_name(std::string_view origin);

// The prompt's sentence: "<site> wants to show notifications" and so on.
std::string prompt_text(std::string_view site, Kind kind);

// The kind behind a name of the page's permission query API
// (navigator.permissions.query): nothing for names not asked for here.
std::optional<Kind> kind_for_query(std::string_view name);

// The answers the user gave, per origin and kind, kept in a key file:
//
//   [http://127.0.0.1:3100]
//   notifications=allow
//   geolocation=deny
//
// Answers to Kind::Other are never kept (it stands for many things). Groups,
// keys and values this version does not know are kept as they are.
class Store {
public:
  // Reads `path`. A missing file is an empty store. A file that cannot be read
  // or is damaged never stops the shell: `problem` then holds a sentence for
  // the user, and the store holds what could be salvaged (whole lines that
  // still make sense). A file that exists but cannot be read is not written
  // over later, so the answers in it are not lost.
  static Store load(std::string path, std::string *problem);

  // The remembered answer, if any. A request for camera and microphone is
  // allowed when both are, denied when either is.
  std::optional<Answer> answer(std::string_view origin, Kind kind) const;

  // Records an answer and writes the file at once (a temporary file renamed
  // over the old one, so a crash leaves the old or the new file, never half
  // of one). Kind::Other is not recorded. An error, whose message is a
  // sentence for the user, when the file could not be written; the answer then
  // holds for this run only.
  Result<void> remember(std::string_view origin, Kind kind, Answer answer);

  // The origins with a remembered answer for `kind` (in file order).
  std::vector<std::string> origins(Kind kind, Answer answer) const;

  const std::string &path() const { return path_; }

private:
  std::string path_;
  GKeyFilePtr file_;
  bool writable_ = true;               // false when the file exists but could not be read
  std::optional<std::string> damaged_; // the file's text when lines were dropped
};

// The file's name in the profile folder.
inline constexpr std::string_view store_file_name = "permissions.ini";

} // namespace morvane::permissions
