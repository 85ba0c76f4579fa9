// Counts the page's animation frames (requestAnimationFrame callbacks) and
// tells the benchmark the count when it asks: a request to /bench/ask stays
// open until the benchmark wants a reading, and the answer goes back as
// /bench/frames?n=COUNT. Between readings the page makes no request.
let frames = 0;
function tick() {
  frames++;
  requestAnimationFrame(tick);
}
requestAnimationFrame(tick);
(async () => {
  for (;;) {
    try {
      await fetch("/bench/ask", { cache: "no-store" });
      await fetch("/bench/frames?n=" + frames, { cache: "no-store" });
    } catch {
      await new Promise((done) => setTimeout(done, 1000));
    }
  }
})();
