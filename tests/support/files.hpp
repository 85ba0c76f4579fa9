// Reading files and folders in tests, through GLib.
#pragma once

#include <glib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace test_files {

// The file's bytes, or "<missing>" when it cannot be read.
inline std::string read_file(const std::string &path) {
  char *data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &data, &size, nullptr))
    return "<missing>";
  std::string out(data, size);
  g_free(data);
  return out;
}

// Every entry of a folder, hidden ones included, sorted; none when it cannot
// be opened.
inline std::vector<std::string> entries(const std::string &folder) {
  std::vector<std::string> out;
  if (GDir *dir = g_dir_open(folder.c_str(), 0, nullptr)) {
    while (const char *name = g_dir_read_name(dir))
      out.emplace_back(name);
    g_dir_close(dir);
  }
  std::sort(out.begin(), out.end());
  return out;
}

} // namespace test_files
