// The stand-in CRM server, run as a separate process and spoken to over HTTP.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Reply {
  guint status = 0;
  std::string body;
  std::string content_type;
  std::string set_cookie;
  std::string disposition;
};

// Every outside address the HTML names: absolute URLs ("scheme://") and
// protocol-relative ones ("//host" at the start of an attribute value, a CSS
// url() or a script string). A comment's "// text" after a space is not one.
std::vector<std::string> outside_addresses(const std::string &html) {
  std::vector<std::string> found;
  for (std::size_t at = html.find("//"); at != std::string::npos; at = html.find("//", at + 2)) {
    const char before = at > 0 ? html[at - 1] : ' ';
    const bool absolute = before == ':';
    const bool relative = std::string_view("\"'`(=").find(before) != std::string_view::npos;
    if (absolute || relative) {
      const std::size_t start = html.find_last_of(" \"'`(=\n", at - 1) + 1;
      const std::size_t end = html.find_first_of(" \"'`)>\n", at);
      found.push_back(html.substr(start, end - start));
    }
  }
  return found;
}

class StandIn : public testing::Test {
protected:
  void SetUp() override {
    gchar *dir = g_dir_make_tmp("standin-test-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    temp_dir_ = dir;
    g_free(dir);
  }

  void TearDown() override {
    if (process_ != nullptr) {
      stop(SIGTERM);
    }
    if (session_ != nullptr) {
      g_object_unref(session_);
    }
    for (const std::string &file : temp_files_) {
      g_remove(file.c_str());
    }
    g_rmdir(temp_dir_.c_str());
  }

  std::string temp_path(const std::string &name) {
    temp_files_.push_back(temp_dir_ + "/" + name);
    return temp_files_.back();
  }

  // Starts the server with `options` and reads its first line.
  void start(std::vector<std::string> options) {
    std::vector<const char *> argv{MORVANE_TEST_STANDIN, "--port", "0"};
    for (const std::string &option : options) {
      argv.push_back(option.c_str());
    }
    argv.push_back(nullptr);
    GError *error = nullptr;
    process_ = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
    ASSERT_NE(process_, nullptr) << error->message;

    GDataInputStream *out = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    gchar *line = g_data_input_stream_read_line(out, nullptr, nullptr, &error);
    g_object_unref(out);
    ASSERT_NE(line, nullptr) << "the server printed nothing";
    first_line_ = line;
    g_free(line);

    const std::string prefix = options.empty() || options[0] != "--tls-cert"
                                   ? "listening on http://127.0.0.1:"
                                   : "listening on https://127.0.0.1:";
    ASSERT_TRUE(first_line_.starts_with(prefix)) << first_line_;
    base_url_ = first_line_.substr(std::string("listening on ").size());
    const int port = std::stoi(first_line_.substr(prefix.size()));
    ASSERT_GT(port, 0);
    ASSERT_LT(port, 65536);
  }

  // Sends `signal` and waits; true when the server exited with status 0.
  bool stop(int signal) {
    g_subprocess_send_signal(process_, signal);
    const bool waited = g_subprocess_wait(process_, nullptr, nullptr);
    const bool clean = waited && g_subprocess_get_if_exited(process_) &&
                       g_subprocess_get_exit_status(process_) == 0;
    g_clear_object(&process_);
    return clean;
  }

  Reply get(const std::string &path,
            const std::vector<std::pair<std::string, std::string>> &headers = {}) {
    if (session_ == nullptr) {
      session_ = soup_session_new();
    }
    SoupMessage *message = soup_message_new("GET", (base_url_ + path).c_str());
    EXPECT_NE(message, nullptr);
    if (message == nullptr) {
      return {};
    }
    // The test's own certificate is self-signed.
    g_signal_connect(message, "accept-certificate",
                     G_CALLBACK(+[](SoupMessage *, GTlsCertificate *, GTlsCertificateFlags,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    SoupMessageHeaders *request_headers = soup_message_get_request_headers(message);
    for (const auto &[name, value] : headers) {
      soup_message_headers_replace(request_headers, name.c_str(), value.c_str());
    }
    GError *error = nullptr;
    GBytes *body = soup_session_send_and_read(session_, message, nullptr, &error);
    Reply reply;
    if (body == nullptr) {
      ADD_FAILURE() << "request failed: " << error->message;
      g_error_free(error);
    } else {
      gsize size = 0;
      const auto *data = static_cast<const char *>(g_bytes_get_data(body, &size));
      reply.body.assign(data, size);
      g_bytes_unref(body);
      reply.status = soup_message_get_status(message);
      SoupMessageHeaders *response_headers = soup_message_get_response_headers(message);
      const char *type = soup_message_headers_get_content_type(response_headers, nullptr);
      reply.content_type = type != nullptr ? type : "";
      const char *cookie = soup_message_headers_get_one(response_headers, "Set-Cookie");
      reply.set_cookie = cookie != nullptr ? cookie : "";
      const char *disposition =
          soup_message_headers_get_one(response_headers, "Content-Disposition");
      reply.disposition = disposition != nullptr ? disposition : "";
    }
    g_object_unref(message);
    return reply;
  }

  static std::string read(const std::string &path) {
    gchar *contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) {
      return {};
    }
    std::string text(contents, length);
    g_free(contents);
    return text;
  }

  GSubprocess *process_ = nullptr;
  SoupSession *session_ = nullptr;
  std::string temp_dir_;
  std::vector<std::string> temp_files_;
  std::string first_line_;
  std::string base_url_;
};

TEST_F(StandIn, AnswersHealthPageAndNotFound) {
  start({});
  const Reply health = get("/api/health");
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.content_type, "application/json");
  EXPECT_EQ(health.body, R"({"status":"ok"})");

  const Reply page = get("/");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_NE(page.body.find("<title>Stand-in CRM</title>"), std::string::npos);
  EXPECT_NE(page.body.find("<h1>"), std::string::npos);
  EXPECT_EQ(page.set_cookie, "");

  EXPECT_EQ(get("/api/health/x").status, 404u);
  EXPECT_EQ(get("/index.html").status, 404u);
  EXPECT_TRUE(stop(SIGTERM));
}

TEST(StandInOutsideAddresses, FindsEveryFormOfOutsideAddress) {
  const struct {
    const char *html;
    std::vector<std::string> expected;
  } cases[] = {
      {R"(<script src="https://cdn.example/x.js"></script>)", {"https://cdn.example/x.js"}},
      {R"(<img src="//img.example/a.png">)", {"//img.example/a.png"}},
      {"<style>@font-face { src: url(//fonts.example/f.woff2) }</style>",
       {"//fonts.example/f.woff2"}},
      {"<style>@import 'http://css.example/a.css';</style>", {"http://css.example/a.css"}},
      {"<script>fetch(`wss://socket.example`)</script>", {"wss://socket.example"}},
      {"<a href=//bare.example>x</a>", {"//bare.example"}},
      {R"(<a href="/contacts.csv">x</a><script>// a comment
         const a = 1; // another</script>)",
       {}},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(outside_addresses(c.html), c.expected) << c.html;
  }
}

TEST_F(StandIn, DemoPageHasEveryPartAndNamesNoOutsideAddress) {
  start({"--demo"});
  const Reply page = get("/");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_NE(page.body.find("<title>Stand-in CRM</title>"), std::string::npos);
  EXPECT_EQ(outside_addresses(page.body), std::vector<std::string>{});
  // Each part of the demo, by what the page must contain for it to work.
  for (const char *part : {
           "<td>Harbour Logistics</td>",                 // contacts to find
           "<td>Obi Solar, Ltd.</td>",                   // rows escaped and filled in
           R"(<textarea id="note" spellcheck="true">)",  // note with spelling marks
           "recieved",                                   // ... and a misspelled word
           R"(href="/contacts.csv")",                    // export
           "Notification.requestPermission()",           // notification
           "getUserMedia({ video: true, audio: true })", // call
           "typeof RTCPeerConnection !== \"function\"",  // ... and its plain-words fallback
           "built without \" +\n      \"WebRTC",
           "addEventListener(\"beforeunload\"", // asks before closing
           "e.returnValue = \"\"",
       }) {
    EXPECT_NE(page.body.find(part), std::string::npos) << part;
  }
  EXPECT_EQ(page.body.find("<!--contacts-->"), std::string::npos);
  EXPECT_TRUE(stop(SIGTERM));
}

TEST_F(StandIn, ContactsExportIsACsvAttachment) {
  start({"--demo"});
  const Reply csv = get("/contacts.csv");
  EXPECT_EQ(csv.status, 200u);
  EXPECT_EQ(csv.content_type, "text/csv");
  EXPECT_EQ(csv.disposition, R"(attachment; filename="contacts.csv")");
  EXPECT_TRUE(csv.body.starts_with("Name,Company,E-mail,City\r\n")) << csv.body;
  // A field with a comma stays one field.
  EXPECT_NE(csv.body.find(R"("Emeka Obi","Obi Solar, Ltd.","emeka@obisolar.example","Lagos")"),
            std::string::npos)
      << csv.body;
  EXPECT_TRUE(stop(SIGTERM));
}

TEST_F(StandIn, HealthStatusOptionAnswersWithThatStatus) {
  start({"--health-status", "503"});
  const Reply health = get("/api/health");
  EXPECT_EQ(health.status, 503u);
  EXPECT_EQ(health.content_type, "application/json");
  EXPECT_EQ(get("/").status, 200u);
  EXPECT_TRUE(stop(SIGINT));
}

TEST_F(StandIn, SetsPersistentCookieAndLogsEachRequest) {
  const std::string log = temp_path("requests.log");
  start({"--set-cookie", "--log", log});

  const Reply page = get("/");
  EXPECT_NE(page.set_cookie.find("standin_session=1"), std::string::npos);
  EXPECT_NE(page.set_cookie.find("Path=/"), std::string::npos);
  EXPECT_NE(page.set_cookie.find("Max-Age="), std::string::npos);

  get("/api/health", {{"Cookie", "standin_session=1; other=2"}, {"Origin", "morvane://localhost"}});
  get("/missing?q=1");
  EXPECT_TRUE(stop(SIGTERM));

  EXPECT_EQ(read(log), "GET\t/\t-\t-\n"
                       "GET\t/api/health\tstandin_session=1; other=2\tmorvane://localhost\n"
                       "GET\t/missing\t-\t-\n");
}

TEST_F(StandIn, ServesHttpsWithTheGivenCertificate) {
  gchar *openssl = g_find_program_in_path("openssl");
  if (openssl == nullptr) {
    GTEST_SKIP() << "openssl is needed to make a test certificate";
  }
  const std::string cert = temp_path("cert.pem");
  const std::string key = temp_path("key.pem");
  const std::vector<const char *> argv{
      openssl, "req",           "-x509",   "-newkey",   "rsa:2048", "-nodes",     "-days", "1",
      "-subj", "/CN=127.0.0.1", "-keyout", key.c_str(), "-out",     cert.c_str(), nullptr};
  GError *error = nullptr;
  GSubprocess *make_cert = g_subprocess_newv(
      argv.data(),
      GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
      &error);
  g_free(openssl);
  ASSERT_NE(make_cert, nullptr) << error->message;
  ASSERT_TRUE(g_subprocess_wait_check(make_cert, nullptr, nullptr));
  g_object_unref(make_cert);

  start({"--tls-cert", cert, "--tls-key", key});
  EXPECT_TRUE(base_url_.starts_with("https://"));
  const Reply health = get("/api/health");
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.body, R"({"status":"ok"})");
  EXPECT_TRUE(stop(SIGTERM));
}

} // namespace
