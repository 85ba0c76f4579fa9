// The stand-in's demo page (`--demo`): a small CRM that exercises what the
// shell does for the hosted CRM. Everything it needs is in this one document
// or served by the stand-in itself; it names no outside address.
#pragma once

#include <string_view>

namespace standin {

// One contact of the demo list, shown on the page and exported as CSV.
struct Contact {
  std::string_view name;
  std::string_view company;
  std::string_view email;
  std::string_view city;
};

inline constexpr Contact demo_contacts[] = {
    {"Ada Brightwater", "Harbour Logistics", "ada@harbour.example", "Lisbon"},
    {"Bastien Morel", "Morel & Fils", "bastien@morel.example", "Lyon"},
    {"Chiara Fontana", "Fontana Ceramics", "chiara@fontana.example", "Faenza"},
    {"Dieter Krause", "Krause Maschinenbau", "d.krause@krause.example", "Stuttgart"},
    {"Emeka Obi", "Obi Solar, Ltd.", "emeka@obisolar.example", "Lagos"},
    {"Freya Lund", "Nordlys Travel", "freya@nordlys.example", "Bergen"},
};

// The page around the contacts' table rows, which go where the marker is.
inline constexpr std::string_view demo_rows_marker = "<!--contacts-->";

inline constexpr std::string_view demo_page = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width">
<meta name="color-scheme" content="light dark">
<link rel="icon" href="data:,">
<title>Stand-in CRM</title>
<style>
  :root { --accent: #2e6b38; --line: #c9d2cb; --muted: #4d5a50; --card: #ffffff; --page: #eef3ef; }
  @media (prefers-color-scheme: dark) {
    :root { --accent: #7fc48b; --line: #3d4a40; --muted: #b4c2b7; --card: #1d2420; --page: #131815; }
  }
  body { margin: 0; font: 15px/1.4 sans-serif; background: var(--page); }
  header { background: #3a7d44; color: #fff; padding: 0.6em 1.2em; }
  header h1 { margin: 0; font-size: 1.4em; }
  main { display: grid; grid-template-columns: repeat(auto-fit, minmax(22em, 1fr)); gap: 1em; padding: 1em; }
  section { background: var(--card); border: 1px solid var(--line); border-radius: 6px; padding: 0.8em 1em; }
  #contacts { grid-column: 1 / -1; }
  h2 { margin: 0 0 0.4em; font-size: 1.05em; }
  .hint, .status { color: var(--muted); font-size: 0.9em; }
  .status:empty { display: none; }
  table { border-collapse: collapse; width: 100%; }
  th, td { text-align: left; padding: 0.25em 0.4em; border-bottom: 1px solid var(--line); }
  textarea, input { font: inherit; width: 100%; box-sizing: border-box; }
  textarea { min-height: 5em; }
  button, a.button { font: inherit; display: inline-block; margin: 0.3em 0.3em 0 0; padding: 0.3em 0.9em;
    border: 1px solid var(--accent); border-radius: 4px; background: var(--accent); color: var(--card);
    text-decoration: none; cursor: pointer; }
  :focus-visible { outline: 3px solid var(--accent); outline-offset: 2px; }
  video { width: 48%; background: #000; border-radius: 4px; }
  label { display: block; margin-top: 0.4em; }
</style>
</head>
<body>
<header><h1>Stand-in CRM</h1></header>
<main>
<section id="contacts">
  <h2>Contacts</h2>
  <p class="hint">Ctrl+F finds text in the page: try "Harbour".</p>
  <table>
    <thead><tr><th>Name</th><th>Company</th><th>E-mail</th><th>City</th></tr></thead>
    <tbody><!--contacts--></tbody>
  </table>
  <a class="button" id="export" href="/contacts.csv">Export contacts (CSV)</a>
  <p class="hint">The export goes to the shell's downloads.</p>
</section>

<section id="notes">
  <h2>Notes</h2>
  <label for="note">Note on Ada Brightwater (spelling is checked: right-click a marked word)</label>
  <textarea id="note" spellcheck="true">Ada has recieved the quote and wants a call next week.</textarea>
</section>

<section id="reminders">
  <h2>Reminders</h2>
  <button id="notify" type="button">Remind me with a notification</button>
  <p class="status" id="notify-status" role="status"></p>
</section>

<section id="call">
  <h2>Call</h2>
  <button id="start-call" type="button">Start a test call</button>
  <p class="hint">Asks for the camera and microphone, then calls itself: two peer connections in this page.</p>
  <p class="status" id="call-status" role="status"></p>
  <video id="local-video" muted autoplay playsinline hidden></video>
  <video id="remote-video" muted autoplay playsinline hidden></video>
</section>

<section id="deal">
  <h2>Deal</h2>
  <form id="deal-form">
    <label for="deal-title">Title</label>
    <input id="deal-title" name="title" value="Solar panels for Harbour Logistics">
    <label for="deal-amount">Amount (EUR)</label>
    <input id="deal-amount" name="amount" inputmode="numeric" value="48000">
    <button type="submit">Save</button>
  </form>
  <p class="hint">Change a field and close the window: the shell asks first. Save, and it closes at once.</p>
  <p class="status" id="deal-status" role="status"></p>
</section>
</main>

<script>
"use strict";
const $ = id => document.getElementById(id);

$("notify").addEventListener("click", async () => {
  const status = $("notify-status");
  if (!("Notification" in window)) {
    status.textContent = "This engine has no notifications.";
    return;
  }
  const answer = await Notification.requestPermission();
  if (answer !== "granted") {
    status.textContent = "Notifications were not allowed (" + answer + ").";
    return;
  }
  new Notification("Call Ada Brightwater", { body: "She is waiting for the quote." });
  status.textContent = "Notification sent.";
});

let call = null;
$("start-call").addEventListener("click", async () => {
  const status = $("call-status");
  if (call) return;
  let stream;
  try {
    status.textContent = "Asking for the camera and microphone...";
    stream = await navigator.mediaDevices.getUserMedia({ video: true, audio: true });
  } catch (e) {
    status.textContent = "No camera or microphone: " + e.name + " (" + e.message + ").";
    return;
  }
  const local = $("local-video");
  local.srcObject = stream;
  local.hidden = false;
  if (typeof RTCPeerConnection !== "function") {
    status.textContent = "The camera and microphone work, but this web engine was built without " +
      "WebRTC (it has no RTCPeerConnection), so the call itself cannot be made.";
    return;
  }
  try {
    const a = new RTCPeerConnection(), b = new RTCPeerConnection();
    call = { a, b };
    a.onicecandidate = e => e.candidate && b.addIceCandidate(e.candidate);
    b.onicecandidate = e => e.candidate && a.addIceCandidate(e.candidate);
    b.ontrack = e => {
      const remote = $("remote-video");
      remote.srcObject = e.streams[0];
      remote.hidden = false;
    };
    b.onconnectionstatechange = () => { status.textContent = "Call: " + b.connectionState + "."; };
    for (const track of stream.getTracks()) a.addTrack(track, stream);
    await a.setLocalDescription(await a.createOffer());
    await b.setRemoteDescription(a.localDescription);
    await b.setLocalDescription(await b.createAnswer());
    await a.setRemoteDescription(b.localDescription);
    status.textContent = "Calling...";
  } catch (e) {
    call = null;
    status.textContent = "The call failed: " + e.name + " (" + e.message + ").";
  }
});

let dirty = false;
$("deal-form").addEventListener("input", () => {
  dirty = true;
  $("deal-status").textContent = "Unsaved changes.";
});
$("deal-form").addEventListener("submit", e => {
  e.preventDefault();
  dirty = false;
  $("deal-status").textContent = "Saved.";
});
window.addEventListener("beforeunload", e => {
  if (dirty) {
    e.preventDefault();
    e.returnValue = "";
  }
});
</script>
</body>
</html>
)";

} // namespace standin
