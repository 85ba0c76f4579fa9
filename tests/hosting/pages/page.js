// Records what reaches the page, for the tests to read back: keys, wheel
// turns, clicks, drag and drop events (with the types and files they carry) and the
// results of window.open.
(function () {
  var log = (window.__log = []);
  var opened = (window.__opened = []);

  function active() {
    return navigator.userActivation ? navigator.userActivation.isActive : null;
  }

  document.addEventListener(
    "keydown",
    function (e) {
      log.push({ type: "keydown", key: e.key, ctrl: e.ctrlKey, shift: e.shiftKey });
    },
    true
  );
  document.addEventListener(
    "wheel",
    function (e) {
      log.push({ type: "wheel", ctrl: e.ctrlKey, dy: e.deltaY });
    },
    { capture: true, passive: true }
  );
  ["mouseup", "click", "auxclick", "contextmenu"].forEach(function (type) {
    document.addEventListener(
      type,
      function (e) {
        var t = e.target && e.target.closest ? e.target.closest("[id]") : null;
        log.push({
          type: type,
          target: t ? t.id : "",
          button: e.button,
          trusted: e.isTrusted,
          active: active(),
          at: Math.round(performance.now()),
        });
      },
      true
    );
  });
  ["dragstart", "dragenter", "dragover", "dragleave", "drop"].forEach(function (type) {
    document.addEventListener(
      type,
      function (e) {
        var dt = e.dataTransfer;
        log.push({
          type: type,
          target: e.target && e.target.id ? e.target.id : "",
          types: dt ? Array.prototype.slice.call(dt.types) : [],
          files: dt && dt.files ? dt.files.length : 0,
        });
      },
      true
    );
  });

  // The page's own draggable element carries text, as page drags do.
  document.getElementById("drag-item").addEventListener("dragstart", function (e) {
    e.dataTransfer.setData("text/plain", "drag-item");
  });

  // The drop zone admits drops, so that a drag reaching the page could drop.
  var zone = document.getElementById("drop-zone");
  zone.addEventListener("dragover", function (e) {
    e.preventDefault();
  });
  zone.addEventListener("drop", function (e) {
    e.preventDefault();
  });

  // window.open from the user's press of the mouse button; the test sets the
  // address. (On the press, not the click: WebKitGTK 2.50 reports the page's
  // user activation at the press reliably, but at times no longer at the
  // release and the click that follows it.)
  document.getElementById("open-button").addEventListener("mousedown", function () {
    var gesture = active();
    var w = window.open(this.dataset.url);
    opened.push({ result: w === null ? "null" : typeof w, gesture: gesture });
  });

  // window.open from a timer, well after any user activation has lapsed.
  window.__openLater = function (url, delay) {
    setTimeout(function () {
      var gesture = active();
      var w = window.open(url);
      opened.push({ result: w === null ? "null" : typeof w, gesture: gesture });
    }, delay);
  };

  // Media that starts by itself: the test hands over the address.
  window.__autoplay = function (url) {
    var audio = new Audio(url);
    window.__played = "pending";
    return audio.play().then(
      function () {
        window.__played = "playing";
      },
      function (e) {
        window.__played = e.name;
      }
    );
  };

  // A page opened with ?autoplay=<address> starts that media on load, with
  // no user activation at all.
  var m = /[?&]autoplay=([^&]*)/.exec(location.search);
  if (m) {
    window.__autoplayGesture = active();
    window.__autoplay(decodeURIComponent(m[1]));
  }

  document.body.dataset.ready = "1";
})();
