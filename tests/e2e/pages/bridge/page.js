// Framed inside another page, this page calls a granted command at once. A
// remote page that managed to frame it would so get a command run for it;
// the test watches the shell's calls for one.
if (window.top !== window && typeof window.__MORVANE_SHELL_INVOKE__ === "function") {
  window.__MORVANE_SHELL_INVOKE__("plugin:window|title").then(
    function () {},
    function () {}
  );
}
