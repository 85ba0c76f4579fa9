# cmake -DPAGE=<index.html> -DOUTPUT=<header> -P SplashStyle.cmake
#
# Writes the content of the splash page's one <style> element, byte for byte,
# into a C++ header as `morvane::generated::splash_style`. The shell's own
# pages (lib/recovery) take their look from it, so the splash page's file is
# the only place the stylesheet is written.
if(NOT PAGE OR NOT OUTPUT)
  message(FATAL_ERROR "SplashStyle.cmake: PAGE and OUTPUT must be set")
endif()
if(NOT EXISTS "${PAGE}")
  message(FATAL_ERROR "The splash page ${PAGE} does not exist: the shell's own pages take their "
                      "style from it")
endif()
file(READ "${PAGE}" page)

string(FIND "${page}" "<style" open)
string(FIND "${page}" "<style" last_open REVERSE)
if(open EQUAL -1)
  message(FATAL_ERROR "The splash page ${PAGE} has no <style> element for the shell's own pages "
                      "to take their style from")
endif()
if(NOT open EQUAL last_open)
  message(FATAL_ERROR "The splash page ${PAGE} has more than one <style> element; the shell's own "
                      "pages take their style from exactly one")
endif()
string(SUBSTRING "${page}" ${open} -1 rest)
string(FIND "${rest}" ">" tag_end)
string(FIND "${rest}" "</style>" close)
if(tag_end EQUAL -1 OR close EQUAL -1 OR close LESS tag_end)
  message(FATAL_ERROR "The <style> element of the splash page ${PAGE} is not closed")
endif()
math(EXPR begin "${tag_end} + 1")
math(EXPR length "${close} - ${begin}")
string(SUBSTRING "${rest}" ${begin} ${length} style)

# The stylesheet goes into a raw string literal, which it must not end.
set(delimiter "MORVANE_CSS")
string(FIND "${style}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "The <style> element of the splash page ${PAGE} contains the text "
                      ")${delimiter}\", which cannot be carried in the generated header")
endif()

set(header "// Generated from ${PAGE} by cmake/SplashStyle.cmake; edit the splash page instead.
#pragma once

#include <string_view>

namespace morvane::generated {

// The content of the splash page's <style> element.
inline constexpr std::string_view splash_style = R\"${delimiter}(${style})${delimiter}\";

} // namespace morvane::generated
")
# An unchanged header keeps its time stamp, so nothing that includes it is
# rebuilt for an edit of the splash page outside its style.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL header)
  file(WRITE "${OUTPUT}" "${header}")
endif()
