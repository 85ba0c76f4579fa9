#include "lib/engine_processes.hpp"
#include "lib/sandbox.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace morvane::sandbox;

TEST(Sandbox, TriedOnlyWhereTheEngineRunsBubblewrap) {
  EXPECT_TRUE(engine_runs_bwrap(nullptr, false));
  EXPECT_TRUE(engine_runs_bwrap("", false));
  EXPECT_TRUE(engine_runs_bwrap("0", false)) << "the engine's switch set to 0 keeps the sandbox";
  EXPECT_FALSE(engine_runs_bwrap("1", false));
  EXPECT_FALSE(engine_runs_bwrap(nullptr, true)) << "inside Flatpak the engine uses the portal";
}

// What bubblewrap does, and the words the report must carry (all of them), or
// nothing for a sandbox that starts.
struct ProbeCase {
  const char *what;
  ProbeOutcome outcome;
  std::vector<std::string> says; // empty: the sandbox starts
};

void PrintTo(const ProbeCase &c, std::ostream *os) { *os << c.what; }

ProbeOutcome exited(int status, std::string said) {
  ProbeOutcome o;
  o.status = status;
  o.said = std::move(said);
  return o;
}

ProbeOutcome not_run(int error, std::string message) {
  ProbeOutcome o;
  o.spawned = false;
  o.spawn_error = error;
  o.spawn_message = std::move(message);
  return o;
}

ProbeOutcome killed(int signal) {
  ProbeOutcome o;
  o.signalled = true;
  o.status = signal;
  return o;
}

const std::string apparmor = "/etc/apparmor.d/morvane-crm";

class ProbeTable : public testing::TestWithParam<ProbeCase> {};

TEST_P(ProbeTable, ReportNamesTheCauseAndWhatToDo) {
  const ProbeCase &c = GetParam();
  const auto report = probe_failure(c.outcome, "morvane-crm");
  if (c.says.empty()) {
    EXPECT_FALSE(report.has_value()) << *report;
    return;
  }
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->rfind("the web engine's sandbox cannot start: ", 0), 0u) << *report;
  for (const auto &word : c.says)
    EXPECT_NE(report->find(word), std::string::npos) << "lacks \"" << word << "\": " << *report;
  EXPECT_EQ(report->find('\n'), std::string::npos) << "one line: " << *report;
}

INSTANTIATE_TEST_SUITE_P(
    Sandbox, ProbeTable,
    testing::Values(
        ProbeCase{"bubblewrap starts", exited(0, ""), {}},
        ProbeCase{"starts, with a warning", exited(0, "bwrap: warning\n"), {}},
        // Ubuntu's AppArmor restriction on unprivileged user namespaces.
        ProbeCase{"user namespaces refused by AppArmor",
                  exited(1, "bwrap: setting up uid map: Permission denied\n"),
                  {"\"bwrap: setting up uid map: Permission denied\"", "user namespaces",
                   "AppArmor profile " + apparmor, "apparmor_parser -r " + apparmor,
                   "kernel.apparmor_restrict_unprivileged_userns=0"}},
        // Older kernels' switch.
        ProbeCase{"user namespaces switched off",
                  exited(1, "\nbwrap: No permissions to creating new namespace, likely because "
                            "the kernel does not allow non-privileged user namespaces.\n"),
                  {"No permissions to creating new namespace", apparmor,
                   "kernel.unprivileged_userns_clone=1"}},
        ProbeCase{"no namespaces left",
                  exited(1, "bwrap: Creating new namespace failed: No space left on device"),
                  {"Creating new namespace failed", apparmor}},
        ProbeCase{"another failure",
                  exited(1, "bwrap: Can't mount proc on /newroot/proc: Operation not permitted"),
                  {"status 1", "\"bwrap: Can't mount proc", "/usr/bin/bwrap --ro-bind / / true"}},
        ProbeCase{"a failure without a word", exited(3, ""), {"status 3", "said nothing"}},
        ProbeCase{"bubblewrap missing",
                  not_run(ENOENT, "No such file or directory"),
                  {"/usr/bin/bwrap is missing", "No such file or directory", "install bubblewrap"}},
        ProbeCase{"bubblewrap not executable",
                  not_run(EACCES, "Permission denied"),
                  {"could not be run", "Permission denied"}},
        ProbeCase{"bubblewrap killed", killed(9), {"signal 9"}}));

TEST(Sandbox, EngineFatalErrorsItKnowsGetTheProgramsReport) {
  const struct {
    const char *what;
    const char *message;
    std::vector<const char *> words;
  } cases[] = {
      {"a web process that ended while starting",
       "readPIDFromPeer: Unexpected short read from PID socket. (This usually means the auxiliary "
       "process crashed immediately. Investigate that instead!)",
       {"a web process of the web engine ended while it was starting", "Unexpected short read",
        "Start Morvane CRM again"}},
      {"the same end as WebKitGTK 2.54 words it",
       "Connection: failed to receive credentials: Expecting to read a single byte for receiving "
       "credentials but read zero bytes",
       {"a web process of the web engine ended while it was starting",
        "failed to receive credentials", "Start Morvane CRM again"}},
      {"the sandbox's D-Bus proxy",
       "Failed to fully launch dbus-proxy: Error reading from file descriptor: Unexpected end",
       {"sandbox cannot start", "D-Bus proxy", "Failed to fully launch",
        "/etc/apparmor.d/morvane-crm"}},
  };
  for (const auto &c : cases) {
    const auto report = engine_fatal_report(c.message, "morvane-crm");
    ASSERT_TRUE(report.has_value()) << c.what;
    for (const char *word : c.words)
      EXPECT_NE(report->find(word), std::string::npos) << c.what << ": " << word << ": " << *report;
  }

  EXPECT_FALSE(engine_fatal_report("gtk_widget_get_parent: assertion failed", "morvane-crm"))
      << "other errors keep GLib's own form";
}

} // namespace

namespace {

using namespace morvane::engine_processes;

// Lines of /proc/<pid>/stat, and whether each is the engine's network
// process of the parent 100 that still runs.
struct StatCase {
  const char *what;
  const char *line;
  bool parsed;
  bool network_process;
};

void PrintTo(const StatCase &c, std::ostream *os) { *os << c.what; }

class StatTable : public testing::TestWithParam<StatCase> {};

TEST_P(StatTable, TheEnginesRunningNetworkProcessIsRecognised) {
  const StatCase &c = GetParam();
  const auto entry = parse_stat(c.line);
  ASSERT_EQ(entry.has_value(), c.parsed);
  if (entry) {
    EXPECT_EQ(is_running_network_process(*entry, 100), c.network_process)
        << entry->name << " " << entry->state << " " << entry->parent;
  }
}

INSTANTIATE_TEST_SUITE_P(
    EngineProcesses, StatTable,
    testing::Values(
        StatCase{"the network process", "4242 (WebKitNetworkPr) S 100 4242 1 0 -1", true, true},
        StatCase{"running", "4242 (WebKitNetworkPr) R 100 4242", true, true},
        StatCase{"ended, not yet reaped", "4242 (WebKitNetworkPr) Z 100 4242", true, false},
        StatCase{"another parent's", "4242 (WebKitNetworkPr) S 101 4242", true, false},
        StatCase{"a web process", "4243 (WebKitWebProces) S 100 4243", true, false},
        // The name runs to the last parenthesis: a program may name itself
        // to look like another line.
        StatCase{"a name holding \") S 100\"", "77 (x) S 100 (WebKitNetworkPr) S 1 77", true,
                 false},
        StatCase{"a name with spaces", "77 (a b) S 100 77", true, false},
        StatCase{"no name", "77 S 100", false, false},
        StatCase{"no parent", "77 (WebKitNetworkPr) S", false, false},
        StatCase{"empty", "", false, false}));

} // namespace
