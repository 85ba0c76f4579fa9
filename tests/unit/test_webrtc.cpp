/*
 * Checks the sentence that tells the user which GStreamer elements calls lack, and the list of
 * required elements behind it. The tests pass missing_elements_message a predicate that says
 * whether an element is present, so the answers come from the test data and not from installed
 * plugins. One test compares exact texts; the others compare against required_elements itself.
 */
#include "lib/webrtc.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace {

using morvane::webrtc::missing_elements_message;
using morvane::webrtc::required_elements;

// Inverts the set: a name in it counts as absent, so an empty set means everything is installed.
// The string_view is copied into a std::string because this set can only be searched by its own
// key type.
std::optional<std::string> message_without(const std::set<std::string> &missing) {
  return missing_elements_message(
      [&](std::string_view name) { return !missing.contains(std::string(name)); });
}

TEST(WebRtcElements, NamesWhatIsMissingAndThePackagesThatBringIt) {
  const struct {
    const char *what;
    // A std::set is sorted, so the order of names in the expected text cannot come from how a case
    // lists them.
    std::set<std::string> missing;
    std::optional<std::string> expected;
  } cases[] = {
      {"everything there: no line", {}, std::nullopt},
      {"one element",
       {"webrtcbin"},
       "calls (WebRTC) will fail in this window: the GStreamer element webrtcbin is missing; "
       "install gstreamer1.0-plugins-bad"},
      {"the ICE transport: one package for both elements",
       {"nicesrc", "nicesink"},
       "calls (WebRTC) will fail in this window: the GStreamer elements nicesrc, nicesink are "
       "missing; install gstreamer1.0-nice"},
      {"two packages, each named once",
       {"webrtcbin", "nicesrc", "sctpenc", "nicesink"},
       "calls (WebRTC) will fail in this window: the GStreamer elements webrtcbin, nicesrc, "
       "nicesink, sctpenc are missing; install gstreamer1.0-plugins-bad, gstreamer1.0-nice"},
      {"an element calls do not need is not looked at", {"x264enc"}, std::nullopt},
  };
  for (const auto &c : cases)
    EXPECT_EQ(message_without(c.missing), c.expected) << c.what;
}

TEST(WebRtcElements, NothingInstalledNamesEveryPackage) {
  const auto message = missing_elements_message([](std::string_view) { return false; });
  // Stops here when there is no message, since the loop below dereferences the optional.
  ASSERT_TRUE(message);
  for (const auto &element : required_elements()) {
    EXPECT_NE(message->find(std::string(element.name)), std::string::npos) << element.name;
    EXPECT_NE(message->find(std::string(element.package)), std::string::npos) << element.package;
  }
}

// The elements the engine cannot place a call without are in the list.
TEST(WebRtcElements, CoverThePeerConnectionAndItsTransport) {
  std::set<std::string> names;
  for (const auto &element : required_elements())
    names.emplace(element.name);
  for (const char *name : {"webrtcbin", "nicesrc", "nicesink", "dtlssrtpenc", "sctpenc"})
    EXPECT_TRUE(names.contains(name)) << name;
}

} // namespace
