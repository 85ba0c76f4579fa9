// morvane-standin: a stand-in for the hosted CRM server, for tests and local
// development. Listens on 127.0.0.1 only.
//
//   morvane-standin [--port N] [--tls-cert FILE --tls-key FILE]
//                   [--health-status N] [--set-cookie] [--log FILE] [--demo]
//                   [--webgl]
//
//   --port N            port to listen on; 0 (the default) picks a free one
//   --tls-cert, --tls-key
//                       serve https with this certificate and key (PEM)
//   --health-status N   answer /api/health with status N instead of 200
//   --set-cookie        the page at "/" sets the persistent cookie
//                       "standin_session=1" (one year, Path=/)
//   --log FILE          append one line per request: method, path, Cookie
//                       and Origin header, separated by tabs ("-" when absent)
//   --demo              "/" is the demo CRM page (demo_page.hpp) in place of
//                       the plain green one
//   --webgl             the plain page also asks for a WebGL context (on a
//                       canvas that is never shown, so it looks the same):
//                       the web process then starts its GL, which tests of
//                       the GL each process loads look for
//
// Once listening it prints "listening on http(s)://127.0.0.1:PORT" as its
// first line. "/api/health" answers JSON, "/" a small CRM page,
// "/contacts.csv" the demo's contacts as a CSV download, everything else 404.
// SIGTERM or SIGINT ends it with status 0.
//
// The plain CRM page fills the window with a green (#3a7d44) that none of the
// shell's own pages uses, so that a screenshot tells at a glance, and
// bench/startup by a single colour, that the CRM page is on screen. The demo
// page is for people: contacts to find, a note with spelling marks, an export,
// a notification, a test call and a form that asks before it is left.

#include <gio/gio.h>
#include <glib-unix.h>
#include <libsoup/soup.h>

#include "demo_page.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace {

struct Settings {
  guint16 port = 0;
  std::string tls_cert;
  std::string tls_key;
  guint health_status = SOUP_STATUS_OK;
  bool set_cookie = false;
  std::string log_path;
  bool demo = false;
  bool webgl = false;
};

struct Server {
  Settings settings;
  FILE *log = nullptr;
  std::string demo_page;
  std::string crm_page_webgl;
  std::string contacts_csv;
};

constexpr std::string_view crm_page = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Stand-in CRM</title>
<style>body { background: #3a7d44; }</style>
</head>
<body>
<h1>Stand-in CRM</h1>
<p>This server stands in for the hosted CRM.</p>
</body>
</html>
)";

[[noreturn]] void usage(const char *message) {
  std::fprintf(stderr,
               "morvane-standin: %s\n"
               "usage: morvane-standin [--port N] [--tls-cert FILE --tls-key FILE] "
               "[--health-status N] [--set-cookie] [--log FILE] [--demo] [--webgl]\n",
               message);
  std::exit(2);
}

unsigned long parse_number(const char *text, unsigned long min, unsigned long max,
                           const char *what) {
  char *end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < min || value > max) {
    usage(what);
  }
  return value;
}

Settings parse_settings(int argc, char **argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char * {
      if (i + 1 >= argc) {
        usage("an option needs a value");
      }
      return argv[++i];
    };
    if (arg == "--port") {
      settings.port = static_cast<guint16>(parse_number(value(), 0, 65535, "bad --port"));
    } else if (arg == "--tls-cert") {
      settings.tls_cert = value();
    } else if (arg == "--tls-key") {
      settings.tls_key = value();
    } else if (arg == "--health-status") {
      settings.health_status =
          static_cast<guint>(parse_number(value(), 100, 599, "bad --health-status"));
    } else if (arg == "--set-cookie") {
      settings.set_cookie = true;
    } else if (arg == "--log") {
      settings.log_path = value();
    } else if (arg == "--demo") {
      settings.demo = true;
    } else if (arg == "--webgl") {
      settings.webgl = true;
    } else {
      usage("unknown option");
    }
  }
  if (settings.tls_cert.empty() != settings.tls_key.empty()) {
    usage("--tls-cert and --tls-key go together");
  }
  return settings;
}

std::string html_escaped(std::string_view text) {
  const std::unique_ptr<gchar, decltype(&g_free)> escaped(
      g_markup_escape_text(text.data(), static_cast<gssize>(text.size())), g_free);
  return escaped.get();
}

// A CSV field (RFC 4180): quoted, with its quotes doubled.
std::string csv_field(std::string_view text) {
  std::string field = "\"";
  for (const char c : text) {
    field += c;
    if (c == '"') {
      field += '"';
    }
  }
  return field + '"';
}

// The demo page with its contacts' rows in place.
std::string build_demo_page() {
  std::string rows;
  for (const standin::Contact &contact : standin::demo_contacts) {
    rows += "<tr>";
    for (const std::string_view cell :
         {contact.name, contact.company, contact.email, contact.city}) {
      rows += "<td>" + html_escaped(cell) + "</td>";
    }
    rows += "</tr>\n";
  }
  std::string page(standin::demo_page);
  page.replace(page.find(standin::demo_rows_marker), standin::demo_rows_marker.size(), rows);
  return page;
}

// The plain page with a script that asks for a WebGL context and draws one
// frame with it. The canvas is never added to the document.
std::string build_crm_page_webgl() {
  constexpr std::string_view script =
      "<script>\n"
      "const gl = document.createElement('canvas').getContext('webgl');\n"
      "if (gl) { gl.clearColor(0, 0, 1, 1); gl.clear(gl.COLOR_BUFFER_BIT); gl.finish(); }\n"
      "</script>\n";
  std::string page(crm_page);
  page.insert(page.find("</body>"), script);
  return page;
}

std::string build_contacts_csv() {
  std::string csv = "Name,Company,E-mail,City\r\n";
  for (const standin::Contact &contact : standin::demo_contacts) {
    csv += csv_field(contact.name) + ',' + csv_field(contact.company) + ',' +
           csv_field(contact.email) + ',' + csv_field(contact.city) + "\r\n";
  }
  return csv;
}

// Header values on one log line: control characters become spaces.
std::string log_field(const char *value) {
  if (value == nullptr) {
    return "-";
  }
  std::string field(value);
  for (char &c : field) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      c = ' ';
    }
  }
  return field;
}

void log_request(Server &server, SoupServerMessage *msg) {
  if (server.log == nullptr) {
    return;
  }
  SoupMessageHeaders *headers = soup_server_message_get_request_headers(msg);
  const char *path = g_uri_get_path(soup_server_message_get_uri(msg));
  std::fprintf(server.log, "%s\t%s\t%s\t%s\n", soup_server_message_get_method(msg),
               log_field(path).c_str(),
               log_field(soup_message_headers_get_one(headers, "Cookie")).c_str(),
               log_field(soup_message_headers_get_one(headers, "Origin")).c_str());
  std::fflush(server.log);
}

void handle_request(SoupServer *, SoupServerMessage *msg, const char *path, GHashTable *,
                    gpointer data) {
  Server &server = *static_cast<Server *>(data);
  log_request(server, msg);

  const std::string_view request_path = path;
  if (request_path == "/api/health") {
    const guint status = server.settings.health_status;
    const std::string body =
        status == SOUP_STATUS_OK ? R"({"status":"ok"})" : R"({"status":"error"})";
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(),
                                     body.size());
  } else if (request_path == "/") {
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    if (server.settings.set_cookie) {
      soup_message_headers_append(soup_server_message_get_response_headers(msg), "Set-Cookie",
                                  "standin_session=1; Path=/; Max-Age=31536000; SameSite=Lax");
    }
    const std::string_view page = server.settings.demo    ? server.demo_page
                                  : server.settings.webgl ? server.crm_page_webgl
                                                          : crm_page;
    soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_STATIC,
                                     page.data(), page.size());
  } else if (request_path == "/contacts.csv") {
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_message_headers_append(soup_server_message_get_response_headers(msg),
                                "Content-Disposition", "attachment; filename=\"contacts.csv\"");
    soup_server_message_set_response(msg, "text/csv; charset=utf-8", SOUP_MEMORY_STATIC,
                                     server.contacts_csv.data(), server.contacts_csv.size());
  } else {
    static constexpr std::string_view not_found = "not found\n";
    soup_server_message_set_status(msg, SOUP_STATUS_NOT_FOUND, nullptr);
    soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, not_found.data(),
                                     not_found.size());
  }
}

// The port of the server's listening socket, or -1. Read from the socket
// itself: the address libsoup 3.2 caches for soup_server_get_uris() is never
// released, even when the server is.
int listening_port(SoupServer *soup) {
  const std::unique_ptr<GSList, decltype(&g_slist_free)> sockets(soup_server_get_listeners(soup),
                                                                 g_slist_free);
  if (sockets == nullptr) {
    return -1;
  }
  const std::unique_ptr<GSocketAddress, decltype(&g_object_unref)> local(
      g_socket_get_local_address(static_cast<GSocket *>(sockets->data), nullptr), g_object_unref);
  if (!G_IS_INET_SOCKET_ADDRESS(local.get())) {
    return -1;
  }
  return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop *>(loop));
  return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char **argv) {
  Server server;
  server.settings = parse_settings(argc, argv);
  server.demo_page = build_demo_page();
  server.crm_page_webgl = build_crm_page_webgl();
  server.contacts_csv = build_contacts_csv();
  const bool tls = !server.settings.tls_cert.empty();

  if (!server.settings.log_path.empty()) {
    server.log = std::fopen(server.settings.log_path.c_str(), "a");
    if (server.log == nullptr) {
      std::fprintf(stderr, "morvane-standin: cannot open %s: %s\n",
                   server.settings.log_path.c_str(), std::strerror(errno));
      return 1;
    }
  }

  // Signals are taken over before the server reports that it is listening,
  // so that whoever waits for that line can stop it cleanly at once.
  GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, quit_loop, loop);
  g_unix_signal_add(SIGINT, quit_loop, loop);

  GError *error = nullptr;
  SoupServer *soup = soup_server_new("server-header", "morvane-standin", nullptr);
  if (tls) {
    GTlsCertificate *certificate = g_tls_certificate_new_from_files(
        server.settings.tls_cert.c_str(), server.settings.tls_key.c_str(), &error);
    if (certificate == nullptr) {
      std::fprintf(stderr, "morvane-standin: %s\n", error->message);
      return 1;
    }
    soup_server_set_tls_certificate(soup, certificate);
    g_object_unref(certificate);
  }
  soup_server_add_handler(soup, nullptr, handle_request, &server, nullptr);

  GSocketAddress *address =
      g_inet_socket_address_new_from_string("127.0.0.1", server.settings.port);
  const gboolean listening = soup_server_listen(
      soup, address, tls ? SOUP_SERVER_LISTEN_HTTPS : SoupServerListenOptions{}, &error);
  g_object_unref(address);
  if (!listening) {
    std::fprintf(stderr, "morvane-standin: cannot listen: %s\n", error->message);
    return 1;
  }

  const int port = listening_port(soup);
  std::printf("listening on %s://127.0.0.1:%d\n", tls ? "https" : "http", port);
  std::fflush(stdout);

  g_main_loop_run(loop);

  soup_server_disconnect(soup);
  g_object_unref(soup);
  g_main_loop_unref(loop);
  if (server.log != nullptr) {
    std::fclose(server.log);
  }
  return 0;
}
